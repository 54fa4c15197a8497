#include "core/i18n/l.h"

#include <array>

namespace kiv {

namespace {
// Russian source text -> English text.
constexpr std::array<TranslationRow, 1> kRows{{
    {"Ядро завершилось с кодом {0}", "The core exited with code {0}"},
}};
} // namespace

std::span<const TranslationRow> translationTable() { return kRows; }

} // namespace kiv
