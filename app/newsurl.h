#pragma once
// The URLs the program opens from its command line (and the desktop hands
// it through qxnews.desktop): news://host/group, nntp://host/group,
// nntps://host/group, snews://host/group, and news:group for the stored
// server. A port may follow the host, a user name may stand before it
// (nntp://user@host/). nntps and snews are implicit TLS.
#include "settings.h"

#include <QString>

struct TNewsUrl {
    // Empty when the URL names no server (news:group).
    QString Host;
    // 0 when the URL gives none.
    int Port = 0;
    bool Tls = false;
    QString User;
    // Empty when the URL names no group (or a Message-ID, which is not
    // opened).
    QString Group;
};

// true and url filled for a URL of the schemes above.
bool ParseNewsUrl(const QString& text, TNewsUrl& url);

// The server a URL opens. The stored server (when there is one) gives what
// the URL leaves open: for the same host its user, CA file, its port when
// the URL names none and the security matches, and STARTTLS for news:// or
// nntp://. Another host starts from the defaults.
TServerSettings ServerForUrl(const TNewsUrl& url, const TServerSettings* stored);
