import QtQuick
import QtQuick.Controls

// A busy indicator that exists only while something is under way. A hidden BusyIndicator still
// fades out for a quarter of a second and keeps the window drawing frames; this one is dropped
// the moment it is no longer shown, so that nothing is drawn while nothing changes.
Loader {
    id: root

    // Whether the spinner is shown and spins.
    property bool running: false
    // The spinner's own object name and accessible name.
    property string spinnerName
    property string accessibleName
    property real padding: 6

    active: running
    visible: running

    sourceComponent: BusyIndicator {
        objectName: root.spinnerName
        running: true
        padding: root.padding
        Accessible.name: root.accessibleName
    }
}
