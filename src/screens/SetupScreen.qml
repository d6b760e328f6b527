import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvane.Gridloom
import Orvane.Gridloom.Components

// The set-up wizard: its five steps run one after another as soon as it is shown; the list
// shows each step's status, the box below it the error or the restart notice. There is no other
// control: no retry, no skip, no cancel. Once all steps have succeeded, the control panel
// takes the wizard's place.
Page {
    id: root
    objectName: "setupScreen"
    title: "Setup Progress"

    // The control panel that replaces the wizard (given by the screen that opens the wizard).
    property url gridLoomScreenUrl
    readonly property alias controller: controller

    property bool _handOverPending: false

    background: Rectangle { color: Theme.surface }

    header: ScreenHeader {
        title: "Setup Progress"
        showBack: true
        showDiagnostics: true
        onBackClicked: root.StackView.view.pop()
    }

    SetupScreenController {
        id: controller
        onHandOverToGridLoomScreen: root.handOverToGridLoomScreen()
    }

    Component.onCompleted: controller.shown()
    // Leaving the stack, by the back control or by the hand-over: whatever still runs ends unseen.
    StackView.onDeactivating: controller.closed()
    StackView.onRemoved: controller.closed()
    StackView.onActivated: {
        if (root._handOverPending)
            root.handOverToGridLoomScreen()
    }

    // The hand-over: the control panel replaces the wizard on the stack of screens, so that
    // closing the control panel returns to the welcome screen.
    function handOverToGridLoomScreen() {
        const view = root.StackView.view
        if (!view)
            return
        if (root.StackView.status === StackView.Activating) {
            root._handOverPending = true // still sliding in: hand over once it is in place
            return
        }
        root._handOverPending = false
        if (root.StackView.status === StackView.Active)
            view.replace(root, root.gridLoomScreenUrl)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        Label {
            objectName: "setupHeading"
            text: "Setup Progress"
            font.pixelSize: 32
            font.bold: true
            color: Theme.textOnSurface
            wrapMode: Text.WordWrap
            activeFocusOnTab: true
            Accessible.role: Accessible.Heading
            Accessible.name: text
            Layout.fillWidth: true
        }

        ListView {
            id: stepList
            objectName: "stepList"
            model: controller.steps.length
            spacing: 8
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            activeFocusOnTab: false
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Set-up steps")
            ScrollBar.vertical: ScrollBar {}
            Layout.fillWidth: true
            Layout.fillHeight: true

            delegate: SetupStepCard {
                objectName: "stepRow" + index
                width: ListView.view.width
                step: controller.steps[index]
            }
        }

        ErrorBox {
            objectName: "errorBox"
            visible: controller.hasErrorMessage
            text: controller.errorMessage
            commandId: controller.failedCommandId
            Layout.fillWidth: true
        }
    }
}
