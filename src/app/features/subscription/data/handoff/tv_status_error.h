#pragma once
// A hand-off request that the other side answered with a status outside
// 200..299. The sender turns 409 and 404 into their own messages.
#include <stdexcept>
#include <string>

namespace kiv {

class TvStatusError : public std::runtime_error
{
public:
    explicit TvStatusError(int status) : std::runtime_error("HTTP status " + std::to_string(status)), m_status(status)
    {
    }
    int status() const { return m_status; }

private:
    int m_status;
};

} // namespace kiv
