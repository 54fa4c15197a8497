#pragma once
#include <vector>

struct LinkCase
{
    const char *name;
    const char *link;
    // Null when the link gives no server.
    const char *id;
    const char *outbound;
};

const std::vector<LinkCase> &linkCases();
