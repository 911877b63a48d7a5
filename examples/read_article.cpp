// Prints an article and writes the files it carries into the current
// folder: read_article HOST PORT GROUP [NUMBER]
#include <qxnntp/nntp/qxnntp.h>

#include <cstdio>
#include <cstdlib>

// Exits with 2 on wrong usage, 1 when no connection stands or a qx::Exception is raised, and 0
// otherwise.
int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: read_article HOST PORT GROUP [NUMBER]\n");
        return 2;
    }
    qx::TQXNNTP nntp(nullptr);
    nntp.SetHost(argv[1]);
    nntp.SetPort(std::atoi(argv[2]));
    nntp.SetTimeOut(30000);
    try {
        nntp.Connect();
        if (!nntp.Connected())
            return 1;
        // Article numbers count within a group, so the group is selected before an article is
        // fetched.
        nntp.SelectGroup(argv[3]);
        if (argc > 4)
            nntp.RetrieveArticle(std::atoi(argv[4]));
        else
            nntp.RetrieveNewestArticle();
        for (const std::string& line : nntp.Head())
            std::printf("%s\n", line.c_str());
        for (const std::string& line : nntp.Body())
            std::printf("%s\n", line.c_str());
        // The names go to stderr, so that redirecting stdout keeps just the head and body.
        for (const std::string& name : nntp.Attachments())
            std::fprintf(stderr, "attachment: %s\n", name.c_str());
        nntp.Disconnect();
    } catch (const qx::Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().c_str());
        return 1;
    }
    return 0;
}
