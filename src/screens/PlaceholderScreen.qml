import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvane.Gridloom

// A pushed screen with a title bar (the page title) and its back control.
Page {
    id: root

    background: Rectangle { color: Theme.surface }

    header: ScreenHeader {
        title: root.title
        showBack: true
        onBackClicked: root.StackView.view.pop()
    }
}
