import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvane.Gridloom
import Orvane.Gridloom.Components

// A button of the control panel (GridLoomScreen): a stadium shape in the given colour with dark
// text, or a small spinner in place of its label while busy.
Button {
    id: control

    property color fillColor: Theme.lightGrey
    property bool busy: false

    font.capitalization: Font.MixedCase
    font.pixelSize: 15
    font.weight: Font.Medium
    leftPadding: 24
    rightPadding: 24
    topPadding: 10
    bottomPadding: 10
    focusPolicy: Qt.StrongFocus
    Accessible.name: text

    contentItem: Item {
        implicitWidth: control.busy ? 24 : label.implicitWidth
        implicitHeight: Math.max(24, label.implicitHeight)

        Label {
            id: label
            anchors.centerIn: parent
            visible: !control.busy
            text: control.text
            font: control.font
            color: control.enabled ? Theme.textOnSurface : Theme.textDisabled
        }

        Spinner {
            spinnerName: "buttonSpinner"
            anchors.centerIn: parent
            running: control.busy
            width: 24
            height: 24
            padding: 0
        }
    }

    background: Rectangle {
        implicitWidth: 96
        implicitHeight: 44
        radius: height / 2
        color: control.down ? Qt.darker(control.fillColor, 1.15)
             : control.hovered ? Qt.darker(control.fillColor, 1.05)
             : control.fillColor
        opacity: control.enabled ? 1 : 0.6
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? Theme.textOnPrimaryContainer : Theme.outlineVariant
    }
}
