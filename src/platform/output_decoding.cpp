#include "output_decoding.h"

#include "text_error.h"

#include <QStringDecoder>
#include <QtEndian>

#include <utility>

namespace platform {

namespace {

const QString malformedOutput =
    QStringLiteral("The command's output is neither UTF-16 nor UTF-8 text");

} // namespace

// Qt's stateful decoder, with a look at its state: whether a character is still incomplete.
class OutputDecoder::TextDecoder : public QStringDecoder {
public:
    using QStringDecoder::QStringDecoder;

    bool incomplete() const { return state.remainingChars > 0; }
    void forget() { state.clear(); }
};

OutputDecoder::OutputDecoder(Decoding decoding)
    : _form(decoding == Decoding::SystemCodePage ? Form::SystemCodePage : Form::Undecided),
      _tolerant(decoding == Decoding::WslTolerant) {
    if (_form == Form::SystemCodePage) {
        _decoder = std::make_unique<TextDecoder>(QStringConverter::System);
    }
}

OutputDecoder::~OutputDecoder() = default;

QString OutputDecoder::decode(QByteArrayView chunk) {
    switch (_form) {
    case Form::SystemCodePage:
        return _decoder->decode(chunk);
    case Form::Undecided: {
        // The first two bytes tell the form; a first chunk of one byte waits for the next.
        if (_pending.size() + chunk.size() < 2) {
            _pending.append(chunk);
            return QString();
        }
        QByteArray joined; // only when the first byte came alone
        if (!_pending.isEmpty()) {
            joined = std::exchange(_pending, QByteArray());
            joined.append(chunk);
            chunk = joined;
        }
        if (uchar(chunk[0]) == 0xFF && uchar(chunk[1]) == 0xFE) {
            _form = Form::Utf16le;
            chunk = chunk.sliced(2);
        } else if (chunk[1] == '\0') {
            _form = Form::Utf16le;
        } else {
            _form = Form::Utf8;
            // Every byte is taken literally: a leading byte-order mark stays part of the text.
            _decoder = std::make_unique<TextDecoder>(QStringConverter::Utf8,
                                                     QStringConverter::Flag::ConvertInitialBom);
        }
        return decode(chunk);
    }
    case Form::Utf16le:
        return _decodeUtf16le(chunk);
    case Form::Utf8: {
        QString text = _decoder->decode(chunk);
        if (_decoder->hasError() && !_tolerant) {
            throw TextError(malformedOutput);
        }
        return text;
    }
    }
    Q_UNREACHABLE();
}

QString OutputDecoder::_decodeUtf16le(QByteArrayView chunk) {
    // Every code unit as it is (a lone surrogate too); a byte without its pair waits for it.
    const qsizetype units = (_pending.size() + chunk.size()) / 2;
    QString text(units, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    if (!_pending.isEmpty() && !chunk.isEmpty()) {
        *out++ = char16_t(uchar(_pending[0]) | uchar(chunk[0]) << 8);
        _pending.clear();
        chunk = chunk.sliced(1);
    }
    qFromLittleEndian<char16_t>(chunk.data(), chunk.size() / 2, out);
    if (chunk.size() % 2 != 0) {
        _pending = chunk.last(1).toByteArray();
    }
    return text;
}

QString OutputDecoder::finish() {
    switch (_form) {
    case Form::SystemCodePage:
        if (_decoder->incomplete()) {
            _decoder->forget();
            return QString(QChar(QChar::ReplacementCharacter));
        }
        return QString();
    case Form::Undecided: {
        // Fewer than two bytes in all: UTF-8 (no bytes give the empty text).
        const QByteArray rest = std::exchange(_pending, QByteArray());
        _form = Form::Utf8;
        _decoder = std::make_unique<TextDecoder>(QStringConverter::Utf8,
                                                 QStringConverter::Flag::ConvertInitialBom);
        QString text = decode(rest);
        return text + finish();
    }
    case Form::Utf16le:
        _pending.clear(); // an odd last byte is dropped
        return QString();
    case Form::Utf8:
        if (_decoder->incomplete()) {
            if (_tolerant) {
                _decoder->forget();
                return QString(QChar(QChar::ReplacementCharacter));
            }
            throw TextError(malformedOutput);
        }
        return QString();
    }
    Q_UNREACHABLE();
}

QString decodeWslOutput(QByteArrayView bytes) {
    OutputDecoder decoder(Decoding::Wsl);
    QString text = decoder.decode(bytes);
    text += decoder.finish();
    return text;
}

QString withoutNul(QString text) {
    return text.remove(QChar(u'\0'));
}

} // namespace platform
