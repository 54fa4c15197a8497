#pragma once
// libcurl's entry points, looked up when the first request starts: the
// library and the two dozen it depends on cost the window's first frame
// more than anything else it loads.
#include <QString>
#include <QStringList>

#include <curl/curl.h>

namespace kiv::net {

struct CurlLibrary
{
    CURL *(*easyInit)() = nullptr;
    void (*easyCleanup)(CURL *) = nullptr;
    CURLcode (*easySetopt)(CURL *, CURLoption, ...) = nullptr;
    CURLcode (*easyGetinfo)(CURL *, CURLINFO, ...) = nullptr;
    const char *(*easyStrerror)(CURLcode) = nullptr;
    CURLM *(*multiInit)() = nullptr;
    CURLMcode (*multiCleanup)(CURLM *) = nullptr;
    CURLMcode (*multiSetopt)(CURLM *, CURLMoption, ...) = nullptr;
    CURLMcode (*multiAddHandle)(CURLM *, CURL *) = nullptr;
    CURLMcode (*multiRemoveHandle)(CURLM *, CURL *) = nullptr;
    CURLMcode (*multiSocketAction)(CURLM *, curl_socket_t, int, int *) = nullptr;
    CURLMsg *(*multiInfoRead)(CURLM *, int *) = nullptr;
    curl_slist *(*slistAppend)(curl_slist *, const char *) = nullptr;
    void (*slistFreeAll)(curl_slist *) = nullptr;
};

// The process's libcurl, loaded and initialised on the first call (GUI
// thread). Null when it cannot be loaded; `problem` then says why.
const CurlLibrary *curlLibrary(QString *problem = nullptr);

// Loads the first of `names` that has every entry point. For the loader's
// own test; everything else calls curlLibrary().
bool loadCurlLibrary(const QStringList &names, CurlLibrary *out, QString *problem);

} // namespace kiv::net
