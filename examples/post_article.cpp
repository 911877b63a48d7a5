// Posts a short article, with files attached when given:
// post_article HOST PORT GROUP SUBJECT [FILE...]
#include <qxnntp/nntp/qxnntp.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: post_article HOST PORT GROUP SUBJECT [FILE...]\n");
        return 2;
    }
    qx::TQXNNTP nntp(nullptr);
    nntp.SetHost(argv[1]);
    nntp.SetPort(std::atoi(argv[2]));
    nntp.SetTimeOut(30000);
    nntp.SetPostNewsGroups(argv[3]);
    nntp.SetSubject(argv[4]);
    nntp.SetFrom("Example Poster <poster@example.invalid>");
    nntp.PostMessage().Add("Posted by the QxNntp example program.");
    for (int i = 5; i < argc; ++i)
        nntp.PostAttachments().Add(argv[i]);
    try {
        nntp.Connect();
        if (!nntp.Connected())
            return 1;
        nntp.PostArticle();
        // 240: the server took the article; a refusal raises.
        std::printf("%d\n", nntp.ReplyNumber());
        nntp.Disconnect();
    } catch (const qx::Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().c_str());
        return 1;
    }
    return 0;
}
