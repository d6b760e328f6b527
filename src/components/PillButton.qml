import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvane.Gridloom.Components

// A filled button with a stadium shape and its label exactly as written.
Button {
    id: control

    property color fillColor: Theme.primary
    property color labelColor: Theme.textOnPrimary

    font.capitalization: Font.MixedCase
    font.pixelSize: 15
    font.weight: Font.Medium
    leftPadding: 24
    rightPadding: 24
    topPadding: 10
    bottomPadding: 10
    focusPolicy: Qt.StrongFocus
    Accessible.name: text

    contentItem: Label {
        text: control.text
        font: control.font
        color: control.enabled ? control.labelColor : Theme.textDisabled
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: 96
        implicitHeight: 40
        radius: height / 2
        color: !control.enabled ? Theme.fillDisabled
             : control.down ? Qt.darker(control.fillColor, 1.25)
             : control.hovered ? Qt.darker(control.fillColor, 1.1)
             : control.fillColor
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.textOnPrimaryContainer
    }
}
