import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvane.Gridloom.Components

// A box with rounded corners, a light red background and its text in dark red. The text can
// be selected with the mouse or the keyboard and copied (Ctrl+C, or the right-click menu). An
// error box has a "Details" link below its text that opens the diagnostics at the failed
// command.
Rectangle {
    id: box

    property alias text: errorText.text
    // The command record's entry of the failed command (0: none known).
    property int commandId: 0
    // Whether the "Details" link is shown (errors have one, warnings not).
    property bool showDetails: alert
    // The object name of the text inside (tests and the demo find the text by it).
    property string textObjectName: "errorText"
    // Whether the text is an alert for screen readers (an error), or static text (a warning).
    property bool alert: true

    implicitHeight: errorText.implicitHeight + 2 * 16
                    + (detailsLink.visible ? detailsLink.implicitHeight : 0)
    radius: Theme.cardRadius
    color: Theme.red100
    border.width: errorText.activeFocus ? 2 : 0
    border.color: Theme.red900

    TextArea {
        id: errorText
        objectName: box.textObjectName
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        padding: 0
        topPadding: 0
        bottomPadding: 0
        background: null
        readOnly: true
        selectByMouse: true
        selectByKeyboard: true
        persistentSelection: true
        wrapMode: TextEdit.Wrap
        color: Theme.red900
        selectionColor: Theme.red900
        selectedTextColor: Theme.red100
        font.pixelSize: 15
        activeFocusOnTab: true
        Accessible.role: box.alert ? Accessible.AlertMessage : Accessible.StaticText
        Accessible.name: text
        Accessible.readOnly: true

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.RightButton
            cursorShape: Qt.IBeamCursor
            onClicked: mouse => contextMenu.popup()
        }

        Menu {
            id: contextMenu
            objectName: "errorMenu"
            MenuItem {
                objectName: "copyMenuItem"
                text: qsTr("Copy")
                icon.source: "icons/content_copy.svg"
                enabled: errorText.selectedText !== ""
                onTriggered: errorText.copy()
            }
            MenuItem {
                objectName: "selectAllMenuItem"
                text: qsTr("Select All")
                onTriggered: errorText.selectAll()
            }
        }
    }

    Label {
        id: detailsLink
        objectName: "detailsLink"
        visible: box.showDetails
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 16
        anchors.bottomMargin: 10
        text: "Details"
        color: Theme.red900
        font.pixelSize: 14
        font.underline: true
        activeFocusOnTab: visible
        Accessible.role: Accessible.Link
        Accessible.name: qsTr("Details")
        Accessible.description: qsTr("Open the diagnostics at the failed command")
        Accessible.onPressAction: box.openDetails()
        Keys.onReturnPressed: box.openDetails()
        Keys.onSpacePressed: box.openDetails()

        Rectangle {
            anchors.fill: parent
            anchors.margins: -2
            visible: detailsLink.activeFocus
            color: "transparent"
            border.width: 1
            border.color: Theme.red900
            radius: 2
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: box.openDetails()
        }
    }

    function openDetails() {
        ApplicationWindow.window.openDiagnostics(box.commandId)
    }
}
