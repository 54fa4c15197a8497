#pragma once
// Desktop push messages from the remote configuration, and the expiry reminders.
namespace kiv {

class Push
{
public:
    // Stores whether push messages are wanted ("push_on").
    static void setEnabled(bool enabled);
};

} // namespace kiv
