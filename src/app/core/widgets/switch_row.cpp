/*
 * Builds a setting row with a toggle switch at its end, and sends a click on the switch or a tap
 * on the row to the owner's callback with the opposite of the shown value. The row's value changes
 * only when the owner calls setChecked.
 */
#include "core/widgets/switch_row.h"

#include "core/widgets/toggle_switch.h"

namespace kiv {

namespace {
SettingRowSpec switchSpec(QString title, std::optional<QString> subtitle, ToggleSwitch *toggle)
{
    SettingRowSpec spec;
    spec.title = std::move(title);
    spec.subtitle = std::move(subtitle);
    spec.trailing = toggle;
    return spec;
}
} // namespace

SwitchRow::SwitchRow(QString title, std::optional<QString> subtitle, bool value, std::function<void(bool)> onChanged,
                     QWidget *parent)
    : SettingRow(switchSpec(std::move(title), std::move(subtitle), new ToggleSwitch(value)), parent), m_value(value),
      m_onChanged(std::move(onChanged)), m_switch(static_cast<ToggleSwitch *>(spec().trailing))
{
    m_switch->setAccessibleName(spec().title);
    connect(m_switch, &ToggleSwitch::changeRequested, this, &SwitchRow::request);
    setOnTap([this] { request(!m_value); });
}

void SwitchRow::setChecked(bool value)
{
    m_value = value;
    m_switch->setValue(value);
}

void SwitchRow::request(bool value)
{
    if (m_onChanged) {
        // The callback is copied before the call, so it stays alive even if the callback rebuilds
        // or destroys this row while it runs.
        const auto onChanged = m_onChanged;
        onChanged(value);
    }
}

} // namespace kiv
