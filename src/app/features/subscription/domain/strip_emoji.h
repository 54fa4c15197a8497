#pragma once
#include <QString>

namespace kiv {

// Removes flags, pictographs, arrows, dingbats, variation selectors, joiners,
// keycaps and tags; folds white space to single blanks; trims.
QString stripEmoji(const QString &text);

} // namespace kiv
