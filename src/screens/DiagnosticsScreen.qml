import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Orvane.Gridloom
import Orvane.Gridloom.Components

// What the application knows about this PC and every command it ran: the summary (each fact as
// it arrives), then the commands, newest first, each expandable to its outputs. "Copy" and
// "Save..." give the same plain text. Opened at a failed command, that command is expanded and
// scrolled to.
Page {
    id: root
    objectName: "diagnosticsScreen"
    title: "Diagnostics"

    // The command to open at (0: none).
    property int focusCommandId: 0
    readonly property alias controller: controller

    background: Rectangle { color: Theme.surface }

    DiagnosticsScreenController {
        id: controller
        focusCommandId: root.focusCommandId
        onNotify: (text, success) => notificationBar.show(text, success)
    }

    Component.onCompleted: {
        controller.shown()
        root.scrollToFocus()
    }
    StackView.onRemoved: controller.closed()
    onFocusCommandIdChanged: Qt.callLater(root.scrollToFocus)

    function scrollToFocus() {
        if (controller.focusRow >= 0)
            recordList.positionViewAtIndex(controller.focusRow, ListView.Beginning)
    }

    header: ScreenHeader {
        title: root.title
        showBack: true
        onBackClicked: root.StackView.view.pop()

        ToolButton {
            objectName: "copyDiagnosticsButton"
            text: "Copy"
            icon.source: Theme.icon("content_copy.svg")
            icon.color: Theme.textOnPrimary
            font.capitalization: Font.MixedCase
            focusPolicy: Qt.StrongFocus
            ToolTip.visible: hovered || visualFocus
            ToolTip.text: qsTr("Copy the summary and the commands as text")
            Accessible.name: text
            Accessible.description: ToolTip.text
            onClicked: controller.copyToClipboard()
        }

        ToolButton {
            objectName: "saveDiagnosticsButton"
            text: "Save..."
            font.capitalization: Font.MixedCase
            focusPolicy: Qt.StrongFocus
            ToolTip.visible: hovered || visualFocus
            ToolTip.text: qsTr("Save the summary and the commands to a file")
            Accessible.name: "Save"
            Accessible.description: ToolTip.text
            onClicked: saveDialog.open()
        }
    }

    ListView {
        id: recordList
        objectName: "recordList"
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        clip: true
        spacing: 2
        model: controller.records
        boundsBehavior: Flickable.StopAtBounds
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Commands, newest first")
        ScrollBar.vertical: ScrollBar {}

        header: ColumnLayout {
            width: recordList.width
            spacing: 4

            Item { implicitHeight: 12 }

            Label {
                text: "Summary"
                font.pixelSize: 20
                font.bold: true
                color: Theme.textOnSurface
                activeFocusOnTab: true
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            // One row per fact, made once: the rows read their fact as it changes. (A new list
            // as the model would make the Repeater delete and remake every row inside this
            // layout at each answer, which Qt 6.4's layouts can follow into a deleted row.)
            Repeater {
                model: controller.summary.length
                delegate: RowLayout {
                    id: factRow
                    required property int index
                    readonly property var fact: controller.summary[index] ?? {}
                    spacing: 8
                    Layout.fillWidth: true

                    BusyIndicator {
                        visible: factRow.fact.waiting === true
                        running: visible
                        implicitWidth: 20
                        implicitHeight: 20
                        Accessible.ignored: true
                    }
                    SelectableText {
                        objectName: "summaryLine" + factRow.index
                        text: factRow.fact.text ?? ""
                        color: factRow.fact.failed ? Theme.error : Theme.textOnSurface
                        Layout.fillWidth: true
                    }
                }
            }

            SelectableText {
                objectName: "logFileText"
                visible: controller.logFilePath !== ""
                text: "Log file: " + controller.logFilePath
                color: Theme.textOnSurfaceVariant
                font.pixelSize: 12
                Layout.fillWidth: true
            }

            Label {
                text: "Commands, newest first"
                font.pixelSize: 20
                font.bold: true
                color: Theme.textOnSurface
                activeFocusOnTab: true
                Accessible.role: Accessible.Heading
                Accessible.name: text
                Layout.topMargin: 12
            }

            Label {
                visible: recordList.count === 0
                text: "No command has run yet."
                color: Theme.textOnSurfaceVariant
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        delegate: Rectangle {
            id: row
            objectName: "recordRow" + model.entryId
            required property var model
            width: ListView.view.width
            implicitHeight: rowColumn.implicitHeight + 8
            radius: 6
            color: model.expanded ? Theme.surfaceContainer : "transparent"

            ColumnLayout {
                id: rowColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.topMargin: 4
                spacing: 0

                RowLayout {
                    spacing: 4
                    Layout.fillWidth: true

                    ToolButton {
                        objectName: "expandButton"
                        text: row.model.expanded ? "\u25BE" : "\u25B8"
                        implicitWidth: 32
                        implicitHeight: 32
                        padding: 0
                        focusPolicy: Qt.StrongFocus
                        Accessible.name: (row.model.expanded ? qsTr("Hide the outputs of ")
                                                             : qsTr("Show the outputs of "))
                                         + row.model.header
                        onClicked: controller.setExpanded(row.model.entryId, !row.model.expanded)
                    }
                    SelectableText {
                        objectName: "recordHeader"
                        text: row.model.header
                        font.family: "monospace"
                        font.pixelSize: 13
                        color: row.model.failed ? Theme.error : Theme.textOnSurface
                        Layout.fillWidth: true
                    }
                }

                SelectableText {
                    objectName: "recordDetails"
                    visible: row.model.expanded
                    text: row.model.details
                    font.family: "monospace"
                    font.pixelSize: 12
                    color: Theme.textOnSurfaceVariant
                    Layout.fillWidth: true
                    Layout.leftMargin: 36
                    Layout.bottomMargin: 4
                }
            }
        }

        footer: Item { implicitHeight: 72 }
    }

    NotificationBar {
        id: notificationBar
        objectName: "notificationBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
        z: 2
    }

    FileDialog {
        id: saveDialog
        objectName: "saveDiagnosticsDialog"
        title: "Save diagnostics"
        fileMode: FileDialog.SaveFile
        nameFilters: ["Text files (*.txt)", "All files (*)"]
        defaultSuffix: "txt"
        onAccepted: controller.saveTo(selectedFile)
    }
}
