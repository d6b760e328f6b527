import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvane.Gridloom

// MyApp: the one window of the application, with its stack of screens whose bottom is the
// welcome screen.
ApplicationWindow {
    id: app

    // Where the "Setup" and "Start" buttons lead.
    property url setupScreenUrl: Qt.resolvedUrl("../screens/SetupProgressScreen.qml")
    property url controlPanelUrl: Qt.resolvedUrl("../screens/ControlPanelScreen.qml")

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
        initialItem: WelcomeScreen {
            setupScreenUrl: app.setupScreenUrl
            controlPanelUrl: app.controlPanelUrl
        }
    }
}
