import Orvane.Gridloom

// The control panel's screen.
PlaceholderScreen {
    objectName: "controlPanelScreen"
    title: "GridLoom Control Panel"

    ClockNotice {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 24
    }
}
