import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvane.Gridloom.Components

// A transient message at the bottom of the window: green for a success, red for a failure.
// show() replaces any message still shown; each stays for 4 seconds. Screen readers are told.
Rectangle {
    id: bar

    property string text
    property bool success: true

    function show(message, isSuccess) {
        bar.text = message
        bar.success = isSuccess
        bar.visible = true
        hideTimer.restart()
        Announcer.alert(bar)
    }

    visible: false
    height: Math.max(48, label.implicitHeight + 24)
    radius: 4
    color: success ? Theme.green600 : Theme.red600
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    Label {
        id: label
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        verticalAlignment: Text.AlignVCenter
        text: bar.text
        color: Theme.white
        wrapMode: Text.Wrap
        font.pixelSize: 14
    }

    Timer {
        id: hideTimer
        interval: 4000
        onTriggered: bar.visible = false
    }
}
