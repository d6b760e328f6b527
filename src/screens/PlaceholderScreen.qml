import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Orvane.Gridloom

// A pushed screen with a title bar and its back control.
Page {
    id: root

    property string title

    background: Rectangle { color: Theme.surface }

    header: ScreenHeader {
        title: root.title
        showBack: true
        onBackClicked: root.StackView.view.pop()
    }
}
