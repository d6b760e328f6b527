import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvane.Gridloom
import Orvane.Gridloom.Components

// The first screen: tells whether the node client is installed and offers the next step,
// "Setup" (the set-up wizard) or "Start" (the control panel).
Page {
    id: root
    objectName: "welcomeScreen"

    property url setupScreenUrl
    property url gridLoomScreenUrl
    readonly property alias controller: controller

    background: Rectangle { color: Theme.surface }

    WelcomeScreenController {
        id: controller
    }

    Component.onCompleted: controller.shown()

    // Pushes the screen at url, with these initial properties, on top of this one; throws when
    // it cannot be created.
    function _push(url, properties) {
        const component = Qt.createComponent(url)
        if (component.status !== Component.Ready)
            throw new Error(component.errorString().trim())
        const screen = root.StackView.view.push(component, properties || {})
        if (!screen)
            throw new Error(qsTr("The screen could not be created"))
    }

    function _handleSetupClick() {
        controller.setupPressed()
        if (!root.StackView.view)
            return
        try {
            _push(root.setupScreenUrl, { gridLoomScreenUrl: root.gridLoomScreenUrl })
        } catch (error) {
            controller.setupFailed(error.message)
        }
    }

    function _handleStartClick() {
        if (!root.StackView.view)
            return
        _push(root.gridLoomScreenUrl)
    }

    header: ScreenHeader {
        title: "Orvane Gridloom Setup"
        showDiagnostics: true
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 720)
        spacing: 24

        Label {
            objectName: "welcomeHeading"
            text: "Welcome to the Orvane Gridloom"
            font.pixelSize: 32
            font.bold: true
            color: Theme.textOnSurface
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            activeFocusOnTab: true
            Accessible.role: Accessible.Heading
            Accessible.name: text
            Layout.fillWidth: true
        }

        Label {
            objectName: "errorText"
            visible: controller.errorMessage !== ""
            text: controller.errorMessage
            color: Theme.error
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            activeFocusOnTab: visible
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
            Layout.fillWidth: true
        }

        // Beside the error: the diagnostics at its failed command.
        Button {
            objectName: "detailsLink"
            visible: controller.errorMessage !== ""
            text: "Details"
            flat: true
            font.capitalization: Font.MixedCase
            Material.foreground: Theme.error
            Accessible.name: text
            Accessible.description: qsTr("Open the diagnostics at the failed command")
            Layout.alignment: Qt.AlignHCenter
            onClicked: ApplicationWindow.window.openDiagnostics(controller.failedCommandId)
        }

        Spinner {
            spinnerName: "probeSpinner"
            running: controller.mainArea === WelcomeScreenController.Probing
            accessibleName: qsTr("Checking this PC")
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            Layout.alignment: Qt.AlignHCenter
        }

        // Installed: the mirrored-networking warning and "Start".
        Label {
            objectName: "mirroredWarning"
            visible: controller.mainArea === WelcomeScreenController.Installed
                     && controller.mirroredNetworking
            text: controller.mirroredNetworkingWarning
            color: Theme.error
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            activeFocusOnTab: visible
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
            Layout.fillWidth: true
        }

        PillButton {
            objectName: "startButton"
            visible: controller.mainArea === WelcomeScreenController.Installed
            enabled: !controller.mirroredNetworking
            text: "Start"
            onClicked: root._handleStartClick()
            Layout.alignment: Qt.AlignHCenter
        }

        // Not installed: the caution about changes to WSL, and "Setup".
        Label {
            objectName: "wslCaution"
            visible: controller.mainArea === WelcomeScreenController.NotInstalled
                     && controller.showCaution
            text: "This setup process may make changes to your Windows Subsystem for Linux 2 environment. "
                  + "\n" + " Please ensure you have backed up your existing installation before proceeding."
            color: Theme.orange800
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            activeFocusOnTab: visible
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Layout.fillWidth: true
        }

        PillButton {
            objectName: "setupButton"
            visible: controller.mainArea === WelcomeScreenController.NotInstalled
            enabled: controller.setupEnabled
            text: "Setup"
            onClicked: root._handleSetupClick()
            Layout.alignment: Qt.AlignHCenter
        }

        // What keeps the set-up from beginning (the node starts, stops or updates), while a
        // "Setup" button is offered.
        Label {
            objectName: "setupNote"
            visible: controller.setupNote !== ""
                     && (controller.mainArea === WelcomeScreenController.NotInstalled
                         || controller.showCornerSetup)
            text: controller.setupNote
            color: Theme.textOnSurfaceVariant
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            activeFocusOnTab: visible
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Layout.fillWidth: true
        }
    }

    // The floating "Setup" button: set up an installed node again.
    RoundButton {
        id: cornerSetup
        objectName: "cornerSetupButton"
        visible: controller.showCornerSetup
        enabled: controller.setupEnabled
        text: "Setup"
        // Loaded only when shown (after the probes), not with the first frame.
        icon.source: visible ? Theme.icon("settings.svg") : ""
        icon.color: Theme.textOnPrimaryContainer
        font.capitalization: Font.MixedCase
        font.weight: Font.Medium
        leftPadding: 20
        rightPadding: 24
        topPadding: 16
        bottomPadding: 16
        radius: 16
        Material.background: Theme.primaryContainer
        Material.foreground: Theme.textOnPrimaryContainer
        Material.elevation: 6
        focusPolicy: Qt.StrongFocus
        ToolTip.visible: hovered || visualFocus
        ToolTip.text: qsTr("Run the set-up again")
        Accessible.name: text
        Accessible.description: ToolTip.text
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        onClicked: root._handleSetupClick()
    }
}
