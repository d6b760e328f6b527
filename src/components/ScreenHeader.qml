import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvane.Gridloom.Components
import QtQuick.Layouts

// The title bar of a screen: a back control when the screen was pushed, and the title.
ToolBar {
    id: header

    property string title
    property bool showBack: false
    // The "Diagnostics" button at the right end, after the actions.
    property bool showDiagnostics: false
    // Actions at the right end, in order.
    default property alias actions: actionRow.data
    signal backClicked()

    Material.background: Theme.primary
    Material.foreground: Theme.textOnPrimary

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: header.showBack ? 4 : 16
        anchors.rightMargin: 16
        spacing: 8

        ToolButton {
            objectName: "backButton"
            visible: header.showBack
            // Loaded only when shown: an icon of a hidden button would load the SVG support at
            // start for nothing.
            icon.source: header.showBack ? "icons/arrow_back.svg" : ""
            icon.color: Theme.textOnPrimary
            focusPolicy: Qt.StrongFocus
            ToolTip.visible: hovered || visualFocus
            ToolTip.text: qsTr("Back")
            Accessible.name: qsTr("Back")
            onClicked: header.backClicked()
        }

        Label {
            objectName: "screenTitle"
            text: header.title
            font.pixelSize: 20
            font.weight: Font.Medium
            color: Theme.textOnPrimary
            elide: Text.ElideRight
            activeFocusOnTab: true
            Accessible.role: Accessible.Heading
            Accessible.name: text
            Layout.fillWidth: true
        }

        Row {
            id: actionRow
            spacing: 4
            Layout.alignment: Qt.AlignVCenter
        }

        ToolButton {
            objectName: "diagnosticsButton"
            visible: header.showDiagnostics
            icon.source: header.showDiagnostics ? "icons/diagnostics.svg" : ""
            icon.color: Theme.textOnPrimary
            focusPolicy: Qt.StrongFocus
            ToolTip.visible: hovered || visualFocus
            ToolTip.text: "Diagnostics"
            Accessible.name: "Diagnostics"
            Layout.alignment: Qt.AlignVCenter
            onClicked: ApplicationWindow.window.openDiagnostics(0)
        }
    }
}
