import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvane.Gridloom
import Orvane.Gridloom.Components

// The application shell: its one window, with its stack of screens whose bottom is the
// welcome screen.
ApplicationWindow {
    id: app

    // Where the "Setup" and "Start" buttons lead.
    property url setupScreenUrl: Qt.resolvedUrl("../screens/SetupScreen.qml")
    property url gridLoomScreenUrl: Qt.resolvedUrl("../screens/GridLoomScreen.qml")
    property url diagnosticsScreenUrl: Qt.resolvedUrl("../screens/DiagnosticsScreen.qml")

    // Opens the Diagnostics screen on top (at the command commandId when not 0); when it is on
    // top already, it turns to that command.
    function openDiagnostics(commandId) {
        const top = stack.currentItem
        if (top && top.objectName === "diagnosticsScreen") {
            top.focusCommandId = commandId
            return
        }
        stack.push(diagnosticsScreenUrl, { focusCommandId: commandId })
    }

    width: 960
    height: 720
    minimumWidth: 560
    minimumHeight: 480
    visible: true
    title: "Orvane Gridloom Setup"

    Material.theme: Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.textOnSurface
    color: Theme.surface
    font.capitalization: Font.MixedCase

    StackView {
        id: stack
        objectName: "screenStack"
        anchors.fill: parent
        focus: true
        // The keyboard's way back from a pushed screen, like its back control.
        Keys.onEscapePressed: event => event.accepted = stack._back()
        Keys.onBackPressed: event => event.accepted = stack._back()
        Keys.onPressed: event => {
            if (event.matches(StandardKey.Back))
                event.accepted = stack._back()
        }

        function _back() {
            if (depth <= 1 || busy)
                return false
            pop()
            return true
        }
        initialItem: WelcomeScreen {
            setupScreenUrl: app.setupScreenUrl
            gridLoomScreenUrl: app.gridLoomScreenUrl
        }
    }
}
