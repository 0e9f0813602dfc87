#include "common/teskcomhttplogin.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/textutil.h"
#include "common/teskcomclient.h"

int TeskComHttpLogin::setParams(TeskParamList& params) {
    if (m_teskcomclient == nullptr || m_teskcomclient->m_access_key.empty()) {
        std::fprintf(stderr, "Assertion failed: %s\n", "!m_teskcomclient->m_access_key.empty()");
        std::abort();
    }
    int r = TeskComHttp::setParams(params);
    if (r != 0) {
        return r;
    }
    params.emplace_back("access_key", m_teskcomclient->m_access_key);
    return 0;
}

int TeskComHttpLogin::readResult(const nlohmann::json& reply) {
    int r = TeskComHttp::readResult(reply);
    if (r != 0) {
        return r;
    }
    std::string text;
    if (readText(reply, "rssid", text)) {
        // The session id goes into the cookie exactly as request values are encoded.
        std::unique_ptr<char, decltype(&std::free)> encoded(urlEncode(text.c_str()), &std::free);
        if (encoded) {
            m_rssid = encoded.get();
        }
    }
    if (readText(reply, "STOKEN", text)) {
        m_stoken = text;
    }
    return 0;
}
