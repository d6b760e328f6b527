pragma Singleton
import QtQuick

// The colours of the application (a colour "on X" is named textOnX: QML reads a property
// that begins with "on" and a capital letter as a signal handler): a Material 3 tonal-spot scheme from the seed blue #2196F3,
// and the classic Material palette shades that the notices use.
QtObject {
    readonly property color primary: "#36618E"
    readonly property color textOnPrimary: "#FFFFFF"
    readonly property color primaryContainer: "#D1E4FF"
    readonly property color textOnPrimaryContainer: "#194975"
    readonly property color secondary: "#535F70"
    readonly property color secondaryContainer: "#D7E3F7"
    readonly property color surface: "#F8F9FF"
    readonly property color textOnSurface: "#191C20"
    readonly property color surfaceVariant: "#DFE2EB"
    readonly property color textOnSurfaceVariant: "#43474E"
    readonly property color surfaceContainerLow: "#F2F3FA"
    readonly property color surfaceContainer: "#ECEEF4"
    readonly property color surfaceContainerHigh: "#E6E8EE"
    readonly property color outline: "#73777F"
    readonly property color outlineVariant: "#C3C7CF"
    readonly property color error: "#BA1A1A"
    readonly property color errorContainer: "#FFDAD6"

    // Classic Material palette shades.
    readonly property color red: "#F44336"
    readonly property color red100: "#FFCDD2"
    readonly property color red900: "#B71C1C"
    readonly property color orange: "#FF9800"
    readonly property color orange800: "#EF6C00"
    readonly property color green: "#4CAF50"
    readonly property color green50: "#E8F5E9"
    readonly property color blueGrey50: "#ECEFF1"
    readonly property color amber50: "#FFF8E1"
    // The notification bar: green 600 for a success, red 600 for a failure, its text white.
    readonly property color green600: "#43A047"
    readonly property color red600: "#E53935"
    readonly property color white: "#FFFFFF"

    // The control panel's buttons and status box: a light grey; the stop button: a light pink.
    readonly property color lightGrey: "#FFF0F0F0"
    readonly property color lightPink: "#FFFFBFBF"

    // Disabled controls: their text, and the fill of a filled button (textOnSurface at 38 % and
    // 12 %).
    readonly property color textDisabled: Qt.rgba(textOnSurface.r, textOnSurface.g,
                                                  textOnSurface.b, 0.38)
    readonly property color fillDisabled: Qt.rgba(textOnSurface.r, textOnSurface.g,
                                                  textOnSurface.b, 0.12)

    readonly property int cardRadius: 12

    // The address of one of the icons (a file name in the components' icons folder), for views
    // outside the components.
    function icon(name) {
        return Qt.resolvedUrl("icons/" + name)
    }
}
