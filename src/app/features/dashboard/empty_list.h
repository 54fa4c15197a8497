#pragma once
// The invitation in place of the server list when there is nothing to show.
#include <QWidget>

#include <functional>

namespace kiv {

class EmptyList : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 340;

    explicit EmptyList(std::function<void()> onAdd, QWidget *parent = nullptr);
    // Space kept free at the bottom (the narrow layout's dock).
    void setBottomInset(int inset);
};

} // namespace kiv
