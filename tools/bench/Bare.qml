// The benchmarks' baseline: a bare Material window with one label and one button, as large as
// the application's window (960 x 720; BENCH_BARE_SIZE makes it another size for the row that
// measures what the size costs).
import QtQuick
import QtQuick.Controls.Material

ApplicationWindow {
    width: 960
    height: 720
    visible: true
    title: "Baseline"

    Column {
        anchors.centerIn: parent
        spacing: 12
        Label { text: "A bare window" }
        Button { text: "Press" }
    }
}
