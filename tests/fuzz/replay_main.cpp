// Replays a fuzz target's corpus without libFuzzer (the normal build's CTests):
//
//   fuzz_replay_<target> FOLDER
//
// hands every file of FOLDER once to LLVMFuzzerTestOneInput, in name order. A property that does
// not hold aborts, as under the fuzzer, after a line that names the input. Fails when FOLDER is
// missing or holds no file; otherwise says how many inputs it replayed.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// The line written when an input aborts; set before each input (a signal handler may only write).
char abortLine[4096];

void onAbort(int) {
    const ssize_t written = ::write(STDERR_FILENO, abortLine, std::strlen(abortLine));
    (void)written;
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    const QString folderPath = QString::fromLocal8Bit(argv[1]);
    const QDir folder(folderPath);
    if (!folder.exists()) {
        std::fprintf(stderr, "fuzz replay: no corpus folder %s\n", argv[1]);
        return 1;
    }
    const QFileInfoList inputs =
        folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    if (inputs.isEmpty()) {
        std::fprintf(stderr, "fuzz replay: the corpus folder %s holds no input\n", argv[1]);
        return 1;
    }
    std::signal(SIGABRT, onAbort);
    for (const QFileInfo &input : inputs) {
        QFile file(input.filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "fuzz replay: cannot read %s\n", qUtf8Printable(input.filePath()));
            return 1;
        }
        const QByteArray content = file.readAll();
        std::snprintf(abortLine, sizeof abortLine, "fuzz replay: the input %s fails\n",
                      qUtf8Printable(input.filePath()));
        // a buffer of exactly the input's size, as libFuzzer hands it over
        const std::vector<uint8_t> bytes(content.begin(), content.end());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("fuzz replay: %lld inputs of %s replayed\n", static_cast<long long>(inputs.size()),
                argv[1]);
    return 0;
}
