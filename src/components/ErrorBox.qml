import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvane.Gridloom

// A box with rounded corners, a light red background and its text in dark red. The text can
// be selected with the mouse or the keyboard and copied (Ctrl+C, or the right-click menu).
Rectangle {
    id: box

    property alias text: errorText.text
    // The object name of the text inside (tests and the demo find the text by it).
    property string textObjectName: "errorText"
    // Whether the text is an alert for screen readers (an error), or static text (a warning).
    property bool alert: true

    implicitHeight: errorText.implicitHeight + 2 * 16
    radius: Theme.cardRadius
    color: Theme.red100
    border.width: errorText.activeFocus ? 2 : 0
    border.color: Theme.red900

    TextArea {
        id: errorText
        objectName: box.textObjectName
        anchors.fill: parent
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
}
