import Orvane.Gridloom

// The set-up wizard's screen.
PlaceholderScreen {
    objectName: "setupScreen"
    title: "Setup Progress"
}
