import QtQuick
import QtQuick.Controls
import Orvane.Gridloom.Components

// Read-only text that the user can select with the mouse or keyboard and copy (Ctrl+C).
TextEdit {
    readOnly: true
    selectByMouse: true
    selectByKeyboard: true
    persistentSelection: true
    activeFocusOnTab: true
    wrapMode: TextEdit.Wrap
    textFormat: TextEdit.PlainText
    font.pixelSize: 14
    selectionColor: Theme.primaryContainer
    selectedTextColor: Theme.textOnPrimaryContainer
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.selectableText: true
}
