#pragma once
// The real news server of the integration tests, as `scripts/news-server
// env` describes it: NEWS_HOST, NEWS_PORT (open), NEWS_AUTH_PORT (login
// required), NEWS_TEST_USER, NEWS_TEST_PASSWORD. Without NEWS_PORT every
// test skips.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

struct NewsServer {
    std::string Host = "127.0.0.1";
    int32_t Port = 0;
    int32_t AuthPort = 0;
    std::string User = "testuser";
    std::string Password = "testpass";

    static std::string Env(const char* name, const std::string& def = std::string())
    {
        const char* v = std::getenv(name);
        return v && *v ? std::string(v) : def;
    }

    static NewsServer FromEnvironment()
    {
        NewsServer s;
        s.Host = Env("NEWS_HOST", s.Host);
        s.Port = std::atoi(Env("NEWS_PORT").c_str());
        s.AuthPort = std::atoi(Env("NEWS_AUTH_PORT", std::to_string(s.Port + 1)).c_str());
        s.User = Env("NEWS_TEST_USER", s.User);
        s.Password = Env("NEWS_TEST_PASSWORD", s.Password);
        return s;
    }
};

// Skips the test when no server is configured.
#define REQUIRE_NEWS_SERVER(server)                                                                         \
    do {                                                                                                    \
        if ((server).Port == 0)                                                                             \
            GTEST_SKIP() << "NEWS_PORT is not set: start the server with scripts/news-server start and "    \
                            "export what scripts/news-server env prints";                                   \
    } while (0)
