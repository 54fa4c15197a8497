#pragma once
// A setting row with an on/off switch. The switch and a tap on the row both
// ask for the opposite of the shown value; the owner stores it and sets it back.
#include "core/widgets/setting_row.h"

namespace kiv {

class ToggleSwitch;

class SwitchRow : public SettingRow
{
    Q_OBJECT
public:
    SwitchRow(QString title, std::optional<QString> subtitle, bool value, std::function<void(bool)> onChanged,
              QWidget *parent = nullptr);

    void setChecked(bool value);
    bool isChecked() const { return m_value; }
    ToggleSwitch *toggle() const { return m_switch; }

private:
    void request(bool value);

    bool m_value;
    std::function<void(bool)> m_onChanged;
    ToggleSwitch *m_switch;
};

} // namespace kiv
