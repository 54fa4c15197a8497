#pragma once
// Text from outside (titles, announcements, banner texts, server and device
// names, notices) as it may be shown: C0 and C1 control characters and the
// escape sequences they begin are taken out, and so are bidirectional
// embeddings, overrides and isolates, so the text keeps its own direction and
// cannot turn ours around. Only what is drawn changes; what is stored stays as it came.
#include <QString>

namespace kiv::encoding {

// For an element of one line: line breaks and tabs become spaces.
QString shownLine(const QString &text);
// For an element of several lines: line breaks are kept, as "\n".
QString shownLines(const QString &text);

// Longest device name shown, in characters.
inline constexpr qsizetype kMaxShownDeviceName = 64;
// A device name another device sent: one line, trimmed, cut with "…".
QString shownDeviceName(const QString &text);

} // namespace kiv::encoding
