// The benchmarks' baseline: a bare Material window with one label and one button.
import QtQuick
import QtQuick.Controls.Material

ApplicationWindow {
    width: 800
    height: 600
    visible: true
    title: "Baseline"

    Column {
        anchors.centerIn: parent
        spacing: 12
        Label { text: "A bare window" }
        Button { text: "Press" }
    }
}
