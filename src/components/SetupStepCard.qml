import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvane.Gridloom.Components

// One row of the set-up wizard's list: a card with the step's status icon at the left, its
// title, and under the title its description. It has no state of its own: it shows `step`.
Control {
    id: card

    // The SetupStep shown (title, description, statusName, statusText).
    property var step

    // "pending", "inProgress", "completed", "failed" or "requiresRestart"
    readonly property string status: step ? step.statusName : "pending"

    padding: 16
    focusPolicy: Qt.TabFocus
    activeFocusOnTab: true

    Accessible.role: Accessible.ListItem
    Accessible.name: step ? step.title + ": " + step.statusText : ""
    Accessible.description: step ? step.description : ""

    background: Rectangle {
        radius: Theme.cardRadius
        color: Theme.surfaceContainerLow
        border.width: card.visualFocus ? 2 : 1
        border.color: card.visualFocus ? Theme.primary : Theme.outlineVariant
    }

    contentItem: RowLayout {
        spacing: 16

        // The status icon, or a small spinner while the step runs.
        Item {
            objectName: "statusIcon"
            implicitWidth: 28
            implicitHeight: 28
            Layout.alignment: Qt.AlignVCenter

            Spinner {
                spinnerName: "stepSpinner"
                anchors.centerIn: parent
                width: 32
                height: 32
                padding: 2
                running: card.status === "inProgress"
            }

            IconImage {
                objectName: "stepIcon"
                anchors.fill: parent
                visible: card.status !== "inProgress"
                sourceSize: Qt.size(28, 28)
                source: {
                    switch (card.status) {
                    case "completed":
                        return "icons/check_circle-fill.svg"
                    case "failed":
                        return "icons/error-fill.svg"
                    case "requiresRestart":
                        return "icons/refresh.svg"
                    default:
                        return "icons/hourglass_empty.svg"
                    }
                }
                color: {
                    switch (card.status) {
                    case "completed":
                        return Theme.green
                    case "failed":
                        return Theme.red
                    case "requiresRestart":
                        return Theme.orange
                    default:
                        return Theme.textOnSurfaceVariant
                    }
                }
            }
        }

        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true

            Label {
                objectName: "stepTitle"
                text: card.step ? card.step.title : ""
                font.pixelSize: 16
                font.weight: Font.Medium
                color: Theme.textOnSurface
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }

            Label {
                objectName: "stepDescription"
                text: card.step ? card.step.description : ""
                font.pixelSize: 14
                color: Theme.textOnSurfaceVariant
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
        }
    }
}
