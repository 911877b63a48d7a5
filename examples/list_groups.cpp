// Lists the groups of a news server: list_groups HOST [PORT]
#include <qxnntp/nntp/qxnntp.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: list_groups HOST [PORT]\n");
        return 2;
    }
    qx::TQXNNTP nntp(nullptr);
    nntp.SetHost(argv[1]);
    nntp.SetPort(argc > 2 ? std::atoi(argv[2]) : 119);
    nntp.SetTimeOut(30000); // ms; 0 would wait for ever
    try {
        nntp.Connect();
        if (!nntp.Connected()) {
            std::fprintf(stderr, "no connection to %s\n", argv[1]);
            return 1;
        }
        nntp.UpdateGroupList();
        // Each entry is a LIST line: "name last first posting".
        for (const std::string& entry : nntp.NewsGroups())
            std::printf("%s\n", entry.c_str());
        nntp.Disconnect();
    } catch (const qx::Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().c_str());
        return 1;
    }
    return 0;
}
