#include "output_decoding.h"

#include "environment.h"
#include "text_error.h"

#include <QStringDecoder>
#include <QtEndian>

#include <utility>

namespace platform {

namespace {

const QString malformedOutput =
    QStringLiteral("The command's output is neither UTF-16 nor UTF-8 text");

bool isByteOrderMark(QByteArrayView bytes) {
    return bytes.size() >= 2 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xFE;
}

} // namespace

WslEncoding wslEncoding() {
    return environmentVariable(QStringLiteral("WSL_UTF8")) == QLatin1String("1")
               ? WslEncoding::Utf8
               : WslEncoding::Utf16le;
}

Decoding wslDecoding(const QStringList &args, bool tolerant) {
    static const QStringList runOptions{QStringLiteral("-u"),   QStringLiteral("--user"),
                                        QStringLiteral("-d"),   QStringLiteral("--distribution"),
                                        QStringLiteral("-e"),   QStringLiteral("--exec"),
                                        QStringLiteral("--cd"), QStringLiteral("--")};
    const bool runs = args.isEmpty() || !args.first().startsWith(QLatin1Char('-')) ||
                      runOptions.contains(args.first());
    if (runs) {
        return tolerant ? Decoding::WslLinuxTolerant : Decoding::WslLinux;
    }
    return tolerant ? Decoding::WslMessageTolerant : Decoding::WslMessage;
}

// Qt's stateful decoder, with a look at its state: whether a character is still incomplete.
class OutputDecoder::TextDecoder : public QStringDecoder {
public:
    using QStringDecoder::QStringDecoder;

    bool incomplete() const { return state.remainingChars > 0; }
    void forget() { state.clear(); }
};

OutputDecoder::OutputDecoder(Decoding decoding, WslEncoding wsl)
    : _form(Form::SystemCodePage),
      _strict(decoding == Decoding::WslMessage || decoding == Decoding::WslLinux),
      _linux(decoding == Decoding::WslLinux || decoding == Decoding::WslLinuxTolerant),
      _utf16(wsl == WslEncoding::Utf16le) {
    if (decoding == Decoding::SystemCodePage) {
        _decoder = std::make_unique<TextDecoder>(QStringConverter::System);
        return;
    }
    if (!_linux && _utf16) {
        _form = Form::Utf16le;
        return;
    }
    _form = Form::Utf8;
    _kept.emplace();
    // Every byte is taken literally: a leading byte-order mark stays part of the text.
    _decoder = std::make_unique<TextDecoder>(QStringConverter::Utf8,
                                             QStringConverter::Flag::ConvertInitialBom);
}

OutputDecoder::~OutputDecoder() = default;

QString OutputDecoder::decode(QByteArrayView chunk) {
    switch (_form) {
    case Form::SystemCodePage:
        return _decoder->decode(chunk);
    case Form::Utf16le:
        return _decodeUtf16le(chunk);
    case Form::Utf8: {
        if (_kept) {
            if (_kept->size() + chunk.size() > wslMessageByteLimit) {
                _kept.reset(); // longer than any message of wsl's own
            } else {
                _kept->append(chunk);
            }
        }
        QString text = _decoder->decode(chunk);
        _utf8Error = _utf8Error || _decoder->hasError();
        if (_utf8Error && _strict && !_kept) {
            throw TextError(malformedOutput);
        }
        return text;
    }
    }
    Q_UNREACHABLE();
}

QString OutputDecoder::_decodeUtf16le(QByteArrayView chunk) {
    QByteArray joined; // only when a byte waits for its pair
    if (!_pending.isEmpty() && !chunk.isEmpty()) {
        joined = std::exchange(_pending, QByteArray());
        joined.append(chunk);
        chunk = joined;
    }
    if (_atStart) {
        // A byte-order mark is skipped; its first byte alone waits for the second.
        if (chunk.size() < 2) {
            _pending = chunk.toByteArray();
            return QString();
        }
        _atStart = false;
        if (isByteOrderMark(chunk)) {
            chunk = chunk.sliced(2);
        }
    }
    // Every code unit as it is (a lone surrogate too); a byte without its pair waits for it.
    QString text(chunk.size() / 2, Qt::Uninitialized);
    qFromLittleEndian<char16_t>(chunk.data(), chunk.size() / 2,
                                reinterpret_cast<char16_t *>(text.data()));
    if (chunk.size() % 2 != 0) {
        _pending = chunk.last(1).toByteArray();
    }
    return text;
}

bool OutputDecoder::_isWslUtf16Message(int exitCode) const {
    if (!_kept) {
        return false;
    }
    // The inbox wsl.exe's UTF-16LE help holds NUL bytes, which UTF-8 text never holds; a command
    // in a distribution that wsl could not run ends with -1 and wsl's own message.
    return _kept->contains('\0') || (_linux && _utf16 && exitCode == -1);
}

QString OutputDecoder::finish(int exitCode) {
    switch (_form) {
    case Form::SystemCodePage:
        if (_decoder->incomplete()) {
            _decoder->forget();
            return QString(QChar(QChar::ReplacementCharacter));
        }
        return QString();
    case Form::Utf16le:
        _pending.clear(); // an odd last byte is dropped
        _atStart = false;
        return QString();
    case Form::Utf8: {
        if (_isWslUtf16Message(exitCode)) {
            const QByteArray bytes = *std::exchange(_kept, std::nullopt);
            _form = Form::Utf16le;
            _replaced = true;
            QString text = _decodeUtf16le(bytes);
            return text + finish(exitCode);
        }
        _kept.reset();
        QString rest;
        if (_decoder->incomplete()) {
            _decoder->forget();
            _utf8Error = true;
            rest = QString(QChar(QChar::ReplacementCharacter));
        }
        if (_utf8Error && _strict) {
            throw TextError(malformedOutput);
        }
        return rest;
    }
    }
    Q_UNREACHABLE();
}

QString decodeWslOutput(QByteArrayView bytes, Decoding decoding, WslEncoding wsl, int exitCode) {
    OutputDecoder decoder(decoding, wsl);
    QString text = decoder.decode(bytes);
    QString rest = decoder.finish(exitCode);
    return decoder.replaced() ? rest : text + rest;
}

QString withoutNul(QString text) {
    return text.remove(QChar(u'\0'));
}

} // namespace platform
