import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Orvane.Gridloom
import Orvane.Gridloom.Components

// The node's control panel: the node client's status, the clock notice, and the actions start,
// stop, update, set price, back up the wallet, start at logon and contact support.
Page {
    id: root
    objectName: "gridLoomScreen"
    title: "GridLoom Control Panel"

    readonly property alias controller: controller
    readonly property bool nodeActive: controller.isConnected || controller.isConnecting

    background: Rectangle { color: Theme.surface }

    GridLoomScreenController {
        id: controller
        onNotify: (text, success) => notificationBar.show(text, success)
        onPriceDialogDone: priceDialog.close()
    }

    Component.onCompleted: controller.shown()
    // Leaving the stack: whatever still runs ends unseen, also while the panel slides out.
    StackView.onDeactivating: root._close()
    StackView.onRemoved: root._close()

    function _close() {
        controller.closed()
        clockNotice.controller.closed()
    }

    header: ScreenHeader {
        title: root.title
        showBack: true
        showDiagnostics: true
        onBackClicked: root.StackView.view.pop()

        ToolButton {
            id: supportButton
            objectName: "supportButton"
            text: "Support"
            font.capitalization: Font.MixedCase
            focusPolicy: Qt.StrongFocus
            ToolTip.visible: hovered || visualFocus
            ToolTip.text: "Contact Support: " + controller.supportEmail
            Accessible.name: text
            Accessible.description: ToolTip.text
            onClicked: controller.openSupportEmail()
        }

        ToolButton {
            objectName: "updateButton"
            visible: !controller.isUpdating
            // one node operation at a time: not while the node starts or stops, nor during set-up
            enabled: controller.updateEnabled
            text: "Update"
            font.capitalization: Font.MixedCase
            focusPolicy: Qt.StrongFocus
            ToolTip.visible: hovered || visualFocus
            ToolTip.text: "Update the Gridloom Client"
            Accessible.name: text
            Accessible.description: ToolTip.text
            onClicked: controller.updateGridLoom()
        }

        Spinner {
            spinnerName: "updateSpinner"
            running: controller.isUpdating
            width: supportButton.height
            height: supportButton.height
            padding: 8
            Material.accent: Theme.textOnPrimary
            accessibleName: qsTr("Updating the Gridloom Client")
        }
    }

    ScrollView {
        id: scroll
        objectName: "gridLoomScroll"
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: Math.min(scroll.availableWidth - 48, 760)
            x: (scroll.availableWidth - width) / 2
            spacing: 16

            Item { implicitHeight: 8 }

            Label {
                objectName: "gridLoomHeading"
                text: "GridLoom Control Panel"
                font.pixelSize: 28
                font.bold: true
                color: Theme.textOnSurface
                wrapMode: Text.WordWrap
                activeFocusOnTab: true
                Accessible.role: Accessible.Heading
                Accessible.name: text
                Layout.fillWidth: true
            }

            Label {
                text: "Click the button below to start or stop GridLoom."
                color: Theme.textOnSurfaceVariant
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Layout.fillWidth: true
            }

            // Checks the node's clock with the monitoring check and hands each result over.
            ClockNotice {
                id: clockNotice
                objectName: "clockNotice"
                Layout.fillWidth: true
            }

            Connections {
                target: clockNotice.controller
                function onResultShown() { controller.clockResult(clockNotice.controller.state) }
            }

            // The error box; its text can be selected and copied.
            ErrorBox {
                objectName: "errorBox"
                visible: controller.errorMessage !== ""
                text: controller.errorMessage
                commandId: controller.failedCommandId
                Layout.fillWidth: true
            }

            ErrorBox {
                objectName: "mirroredWarning"
                textObjectName: "mirroredWarningText"
                alert: false
                visible: controller.mirroredNetworking
                text: controller.mirroredNetworkingWarning
                Layout.fillWidth: true
            }

            // What keeps start, stop and update from beginning (the set-up runs).
            Label {
                objectName: "busyNote"
                visible: controller.busyNote !== ""
                text: controller.busyNote
                color: Theme.textOnSurfaceVariant
                font.bold: true
                wrapMode: Text.WordWrap
                activeFocusOnTab: visible
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Layout.fillWidth: true
            }

            GridLoomButton {
                objectName: "startStopButton"
                enabled: controller.startStopEnabled
                busy: controller.isStarting || controller.isStopping
                text: root.nodeActive ? "Stop GridLoom" : "Start GridLoom"
                fillColor: root.nodeActive ? Theme.lightPink : Theme.lightGrey
                Accessible.name: busy ? (controller.isStarting ? qsTr("Starting GridLoom")
                                                                : qsTr("Stopping GridLoom"))
                                      : text
                Layout.fillWidth: true
                onClicked: controller.startStop()
            }

            GridLoomButton {
                objectName: "setPriceButton"
                visible: controller.isConnected
                text: "Set Price"
                Layout.fillWidth: true
                onClicked: priceDialog.open()
            }

            GridLoomButton {
                objectName: "backupWalletButton"
                visible: controller.walletExists
                text: "Backup Wallet"
                Layout.fillWidth: true
                onClicked: {
                    folderDialog.open()
                    if (!folderDialog.visible)
                        controller.backupFailed(qsTr("The folder picker could not be opened"))
                }
            }

            GridLoomButton {
                objectName: "startupButton"
                visible: controller.authenticationSignatureExists
                text: controller.startupEnabled ? "Disable Gridloom on System Startup"
                                                : "Run Gridloom on System Startup"
                Layout.fillWidth: true
                onClicked: controller.startupEnabled ? controller.disableStartup()
                                                     : controller.enableStartup()
            }

            Label {
                text: "Current Status:"
                font.bold: true
                color: Theme.textOnSurface
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Layout.topMargin: 8
            }

            // The status box: a spinner while the status is read, else the status text, which
            // can be selected and copied.
            Rectangle {
                objectName: "statusBox"
                color: Theme.lightGrey
                radius: Theme.cardRadius
                implicitHeight: 160
                Layout.fillWidth: true
                Layout.bottomMargin: 96

                Spinner {
                    spinnerName: "statusSpinner"
                    anchors.centerIn: parent
                    running: controller.isLoadingStatus
                    accessibleName: qsTr("Reading the GridLoom status")
                }

                Flickable {
                    id: statusFlick
                    anchors.fill: parent
                    anchors.margins: 12
                    visible: !controller.isLoadingStatus
                    clip: true
                    contentWidth: width
                    contentHeight: statusText.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}

                    SelectableText {
                        id: statusText
                        objectName: "statusText"
                        width: statusFlick.width
                        text: controller.hasStatus ? controller.status
                                                   : "No status available, please start GridLoom"
                        font.family: "monospace"
                        color: Theme.textOnSurface
                        Accessible.name: qsTr("Current Status: ") + text
                    }
                }
            }
        }
    }

    // Refresh the status, over the bottom right corner.
    RoundButton {
        objectName: "refreshButton"
        icon.source: Theme.icon("refresh.svg")
        icon.color: Theme.textOnPrimaryContainer
        width: 56
        height: 56
        radius: 16
        Material.background: Theme.primaryContainer
        Material.elevation: 6
        focusPolicy: Qt.StrongFocus
        ToolTip.visible: hovered || visualFocus
        ToolTip.text: "Refresh GridLoom Status"
        Accessible.name: ToolTip.text
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        onClicked: controller.refreshStatus()
    }

    NotificationBar {
        id: notificationBar
        objectName: "notificationBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
        anchors.rightMargin: 96 // leaves the refresh button free
        z: 2
    }

    FolderDialog {
        id: folderDialog
        objectName: "backupFolderDialog"
        title: "Select directory to backup wallet"
        onAccepted: controller.backupWallet(selectedFolder)
    }

    Dialog {
        id: priceDialog
        objectName: "priceDialog"
        title: "Set Price Hr to rent your machine"
        modal: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(root.width - 48, 420)
        focus: true
        onOpened: priceField.forceActiveFocus()

        ColumnLayout {
            anchors.fill: parent
            spacing: 4

            Label {
                text: "Price"
                color: Theme.textOnSurfaceVariant
                Accessible.ignored: true
            }

            TextField {
                id: priceField
                objectName: "priceField"
                text: controller.priceText
                placeholderText: "Enter price"
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                selectByMouse: true
                Accessible.name: "Price"
                Accessible.description: placeholderText
                Layout.fillWidth: true
                onTextEdited: controller.priceText = text
                onAccepted: controller.setPrice()
            }
        }

        footer: RowLayout {
            spacing: 8

            Item { Layout.fillWidth: true }

            Button {
                objectName: "priceCancelButton"
                text: "Cancel"
                flat: true
                font.capitalization: Font.MixedCase
                Accessible.name: text
                onClicked: priceDialog.close()
            }
            // "Set" closes the dialog only once the price command has answered.
            Button {
                objectName: "priceSetButton"
                text: "Set"
                flat: true
                font.capitalization: Font.MixedCase
                Accessible.name: text
                Layout.rightMargin: 16
                Layout.bottomMargin: 8
                onClicked: controller.setPrice()
            }
        }
    }
}
