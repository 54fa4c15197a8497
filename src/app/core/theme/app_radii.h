#pragma once
// The one card corner radius: cards, row groups, buttons, notices, sheet
// options, text inputs and dialogs.
namespace kiv {

struct AppRadii
{
    static constexpr double cardAll = 16.0;
};

} // namespace kiv
