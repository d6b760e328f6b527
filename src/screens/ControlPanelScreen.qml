import Orvane.Gridloom

// The control panel's screen.
PlaceholderScreen {
    objectName: "controlPanelScreen"
    title: "GridLoom Control Panel"
}
