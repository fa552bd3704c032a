/*
 * Splits a command string into words and matches them against the fixed forms of each verb, giving
 * either a complete MciCommand or nothing. ParseMci takes off a trailing "wait", reads verb and
 * device, then lets the verb decide which words may follow. Whether a device or track exists is
 * left to the interpreter. The remaining functions format CD times and copy replies into the
 * caller's buffer.
 */
#include "media/mciparse.h"

#include <QList>

#include <cstring>

namespace media {

namespace {

// Keeps whether the word was quoted, since a quoted word is never taken for a keyword and may be
// empty or hold blanks.
struct Token {
    QByteArray text;
    bool quoted = false;
};

// Words split at blanks; a double-quoted word runs to the next double quote
// and must stand alone. nullopt for an unclosed quote or a quote inside a word.
std::optional<QList<Token>> tokenize(QByteArrayView text)
{
    QList<Token> tokens;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        Token t;
        if (text[i] == '"') {
            const qsizetype close = text.indexOf('"', i + 1);
            if (close < 0)
                return std::nullopt;
            t.text = text.sliced(i + 1, close - i - 1).toByteArray();
            t.quoted = true;
            i = close + 1;
            // The closing quote must be followed by a blank or the end, so "a"b is refused.
            if (i < n && text[i] != ' ' && text[i] != '\t')
                return std::nullopt;
        } else {
            const qsizetype start = i;
            while (i < n && text[i] != ' ' && text[i] != '\t') {
                if (text[i] == '"')
                    return std::nullopt;
                ++i;
            }
            t.text = text.sliced(start, i - start).toByteArray();
        }
        tokens << t;
    }
    return tokens;
}

// Digits only, so a sign is refused. The limit of nine digits keeps the largest value, 999999999,
// within 32 bits without an overflow test; leading zeros count towards it.
std::optional<uint32_t> number(const QByteArray &text)
{
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + uint32_t(c - '0');
    }
    return v;
}

bool is(const Token &t, const char *word) { return !t.quoted && SameName(t.text, word); }

QByteArray twoDigits(uint32_t v)
{
    return QByteArray::number(v).rightJustified(2, '0');
}

} // namespace

bool SameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

std::optional<MciCommand> ParseMci(QByteArrayView text)
{
    auto tokens = tokenize(text);
    if (!tokens || tokens->size() < 2)
        return std::nullopt;
    QList<Token> &t = *tokens;
    MciCommand c;
    // "wait" may stand last; it is a flag, never a device.
    if (t.size() > 2 && is(t.last(), "wait")) {
        // Taken off before rest is computed, so the word counts tested below need not allow for
        // it: "play x wait" leaves rest at 0.
        c.wait = true;
        t.removeLast();
    }
    const Token &verb = t[0];
    const Token &device = t[1];
    // Only open may quote its device, which is then a file path; an empty pair of quotes is
    // refused.
    if (device.text.isEmpty() || (device.quoted && !is(verb, "open")))
        return std::nullopt;
    c.device = device.text;
    const qsizetype rest = t.size() - 2;
    // Counts from the first word after the device and checks no bounds, so callers compare rest
    // first.
    auto at = [&](qsizetype k) -> const Token & { return t[2 + k]; };

    if (is(verb, "open")) {
        c.verb = MciCommand::Verb::Open;
        // Takes keyword and value in pairs, in either order. "type MPEGVideo alias x" has rest 4
        // and is read at k = 0 and 2; a keyword without a value or given twice is refused.
        for (qsizetype k = 0; k < rest; k += 2) {
            if (k + 1 >= rest || at(k + 1).quoted)
                return std::nullopt;
            if (is(at(k), "type") && c.type.isEmpty())
                c.type = at(k + 1).text;
            else if (is(at(k), "alias") && c.alias.isEmpty())
                c.alias = at(k + 1).text;
            else
                return std::nullopt;
        }
        // Two forms pass: a bare cdaudio with neither type nor alias, or a file with type
        // MPEGVideo and an alias. The interpreter counts on this when it picks the name to file
        // the device under.
        if (c.type.isEmpty() ? !SameName(c.device, "cdaudio") || !c.alias.isEmpty() || device.quoted
                             : !SameName(c.type, "MPEGVideo") || c.alias.isEmpty())
            return std::nullopt;
        return c;
    }
    if (is(verb, "set")) {
        c.verb = MciCommand::Verb::Set;
        if (rest == 3 && is(at(0), "time") && is(at(1), "format") && is(at(2), "tmsf"))
            return c;
        return std::nullopt;
    }
    if (is(verb, "play")) {
        c.verb = MciCommand::Verb::Play;
        if (rest == 0)
            return c;
        // The assignment tests whether a number was parsed, not its value, so "from 0" passes
        // here: it is the start of a file, while the CD device refuses it as a track.
        if (rest == 2 && is(at(0), "from") && (c.from = number(at(1).text)))
            return c;
        return std::nullopt;
    }
    if (is(verb, "stop") || is(verb, "close")) {
        c.verb = is(verb, "stop") ? MciCommand::Verb::Stop : MciCommand::Verb::Close;
        return rest == 0 ? std::optional(c) : std::nullopt;
    }
    if (is(verb, "status")) {
        c.verb = MciCommand::Verb::Status;
        if (rest == 1 && is(at(0), "mode"))
            c.item = MciCommand::Item::Mode;
        else if (rest == 1 && is(at(0), "position"))
            c.item = MciCommand::Item::Position;
        else if (rest == 2 && is(at(0), "current") && is(at(1), "track"))
            c.item = MciCommand::Item::CurrentTrack;
        else if (rest == 3 && is(at(0), "length") && is(at(1), "track")) {
            // Track 0 parses too; the device checks the number against its disc.
            const auto n = number(at(2).text);
            if (!n)
                return std::nullopt;
            c.item = MciCommand::Item::LengthTrack;
            c.track = *n;
        } else
            return std::nullopt;
        return c;
    }
    return std::nullopt;
}

QByteArray FormatTmsf(uint32_t track, uint32_t frames)
{
    return twoDigits(track) + ':' + FormatMsf(frames);
}

QByteArray FormatMsf(uint32_t frames)
{
    // 4660 frames are 62 seconds and 10 frames, giving "01:02:10". Padding never cuts, so 100
    // minutes or more take three digits.
    const uint32_t seconds = frames / kFramesPerSecond;
    return twoDigits(seconds / 60) + ':' + twoDigits(seconds % 60) + ':' + twoDigits(frames % kFramesPerSecond);
}

void CopyReply(QByteArrayView text, char *reply, int replySize)
{
    if (!reply || replySize <= 0)
        return;
    // Leaves room for the terminator: "abcdef" into 4 bytes becomes "abc", and a size of 1 yields
    // just the terminator. An empty text skips the copy, as its data pointer may be null.
    const qsizetype n = qMin<qsizetype>(text.size(), replySize - 1);
    if (n > 0)
        memcpy(reply, text.data(), size_t(n));
    reply[n] = '\0';
}

} // namespace media
