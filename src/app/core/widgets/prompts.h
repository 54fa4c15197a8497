#pragma once
// The three prompts: a text prompt and a choice prompt in bottom sheets, and a
// yes/no dialog. Each is awaited; closing it any other way than its own
// buttons gives none (false for confirm).
#include <QCoro/QCoroTask>

#include <QString>
#include <QStringList>

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

class QWidget;

namespace kiv {

enum class TextKeyboard { text, number };

struct AskTextOptions
{
    std::optional<QString> hint;
    QString initial;
    std::optional<TextKeyboard> keyboard;
    bool multiline = false;
    // One masked line for a secret; its answer is taken as typed, blanks included.
    bool masked = false;
};

// "Сохранить" yields the text with surrounding blanks removed (maybe empty).
QCoro::Task<std::optional<QString>> askText(QWidget *place, QString title, AskTextOptions options = {});

// The choice prompt over labels in order; yields the tapped row's index.
QCoro::Task<std::optional<int>> pickOptionIndex(QWidget *place, QString title, QStringList labels, int current);

// Options are keys with their labels, in display order; the row whose key
// equals `current` shows a check mark.
template <typename K>
QCoro::Task<std::optional<K>> pickOption(QWidget *place, QString title, std::vector<std::pair<K, QString>> options,
                                         std::type_identity_t<std::optional<K>> current)
{
    QStringList labels;
    int currentIndex = -1;
    for (int i = 0; i < int(options.size()); ++i) {
        labels.append(options[size_t(i)].second);
        if (current && currentIndex < 0 && options[size_t(i)].first == *current)
            currentIndex = i;
    }
    const std::optional<int> picked =
        co_await pickOptionIndex(place, std::move(title), std::move(labels), currentIndex);
    if (!picked || *picked < 0 || *picked >= int(options.size()))
        co_return std::nullopt;
    co_return options[size_t(*picked)].first;
}

// "Отмена" and dismissal give false, the confirm label true.
QCoro::Task<bool> confirm(QWidget *place, QString title, QString message, QString confirmLabel);

} // namespace kiv
