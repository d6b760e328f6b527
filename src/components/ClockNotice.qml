import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvane.Gridloom.Components

// The clock notice: whether the node's clock is verified. Its controller keeps it current and
// hands every result to the notice's owner; the view only shows the controller's state.
Rectangle {
    id: root

    // The owner may give a controller that it created with its own check and onResult.
    property ClockNoticeController controller: ClockNoticeController {}

    objectName: "clockNotice"
    implicitHeight: content.implicitHeight + 2 * 16
    radius: Theme.cardRadius
    color: controller.tone === ClockNoticeController.Green ? Theme.green50
         : controller.tone === ClockNoticeController.Amber ? Theme.amber50
         : Theme.blueGrey50

    Accessible.role: Accessible.Pane
    Accessible.name: controller.title
    Accessible.description: controller.showsDetails ? controller.message + " " + controller.note : ""

    Component.onCompleted: controller.shown()
    Component.onDestruction: controller.closed()

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 16
        spacing: 4

        Label {
            objectName: "clockNoticeTitle"
            Layout.fillWidth: true
            text: root.controller.title
            font.bold: true
            font.pixelSize: 16
            color: Theme.textOnSurface
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        Label {
            objectName: "clockNoticeMessage"
            Layout.fillWidth: true
            visible: root.controller.showsDetails
            text: root.controller.message
            font.pixelSize: 14
            color: Theme.textOnSurface
            wrapMode: Text.Wrap
            Accessible.name: text
        }

        Label {
            objectName: "clockNoticeNote"
            Layout.fillWidth: true
            visible: root.controller.showsDetails
            text: root.controller.note
            font.pixelSize: 14
            color: Theme.textOnSurfaceVariant
            wrapMode: Text.Wrap
            Accessible.name: text
        }

        Button {
            id: button
            objectName: "clockNoticeButton"
            Layout.leftMargin: -8
            flat: true
            enabled: !root.controller.checking
            text: root.controller.buttonText
            font.capitalization: Font.MixedCase
            focusPolicy: Qt.StrongFocus
            Accessible.name: root.controller.checking ? "Checking the node clock\u2026"
                                                      : "Check the node clock again"
            Accessible.description: text
            onClicked: root.controller.checkAgain()

            contentItem: Row {
                spacing: 8

                Item {
                    width: 18
                    height: 18
                    anchors.verticalCenter: parent.verticalCenter

                    // A small circular progress indicator, turning only while a check runs.
                    Canvas {
                        id: spinner
                        objectName: "clockNoticeSpinner"
                        anchors.centerIn: parent
                        width: 16
                        height: 16
                        visible: root.controller.checking
                        onPaint: {
                            const ctx = getContext("2d")
                            ctx.reset()
                            ctx.lineWidth = 2
                            ctx.lineCap = "round"
                            ctx.strokeStyle = Theme.primary
                            ctx.beginPath()
                            ctx.arc(width / 2, height / 2, (width - 2) / 2, 0, 1.5 * Math.PI)
                            ctx.stroke()
                        }

                        RotationAnimator on rotation {
                            from: 0
                            to: 360
                            duration: 900
                            loops: Animation.Infinite
                            running: root.controller.checking
                        }
                    }

                    IconImage {
                        objectName: "clockNoticeRefreshIcon"
                        anchors.fill: parent
                        visible: !root.controller.checking
                        source: "icons/refresh.svg"
                        sourceSize: Qt.size(18, 18)
                        color: Theme.primary
                    }
                }

                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: button.text
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: button.enabled ? Theme.primary : Theme.textDisabled
                }
            }
        }
    }
}
