/*
 * Reads a news URL into its parts, then lays them over the stored server settings. ParseNewsUrl
 * refuses what it cannot use; ServerForUrl lets the URL win and fills the gaps from the stored
 * server, but only for the same host or a URL without one.
 */
#include "newsurl.h"

#include <QUrl>

using qx::TNNTPSecurity;

bool ParseNewsUrl(const QString& text, TNewsUrl& url)
{
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid())
        return false;
    const QString scheme = parsed.scheme().toLower();
    const bool tls = scheme == QLatin1String("nntps") || scheme == QLatin1String("snews");
    if (!tls && scheme != QLatin1String("news") && scheme != QLatin1String("nntp"))
        return false;
    // Filled aside, so that a refused URL leaves the caller's url as it was.
    TNewsUrl result;
    result.Tls = tls;
    result.Host = parsed.host();
    // nntp:, nntps: and snews: always name a server.
    if (result.Host.isEmpty() && scheme != QLatin1String("news"))
        return false;
    const int port = parsed.port();
    // QUrl gives -1 for a missing port, kept as 0 below; a written port 0 would read as none
    // given.
    if (port == 0)
        return false;
    result.Port = port < 0 ? 0 : port;
    result.User = parsed.userName();
    // "/group" or "/group/123" (an article number, not used), or "group"
    // for news:group. A Message-ID (news:id@host) is not a group.
    QString path = parsed.path();
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    const QString group = path.section(QLatin1Char('/'), 0, 0);
    if (!group.contains(QLatin1Char('@')) && !group.contains(QLatin1Char('<')) && group != QLatin1String("*"))
        result.Group = group;
    url = result;
    return true;
}

TServerSettings ServerForUrl(const TNewsUrl& url, const TServerSettings* stored)
{
    if (url.Host.isEmpty())
        return stored ? *stored : TServerSettings();
    const bool same = stored && stored->Host.compare(url.Host, Qt::CaseInsensitive) == 0;
    TServerSettings server;
    if (same)
        server = *stored;
    server.Host = url.Host;
    const TNNTPSecurity before = server.Security;
    if (url.Tls)
        server.Security = TNNTPSecurity::secTLS;
    else if (!(same && before == TNNTPSecurity::secStartTLS))
        server.Security = TNNTPSecurity::secNone;
    if (url.Port > 0)
        server.Port = url.Port;
    else if (!same || before != server.Security)
        server.Port = DefaultPort(server.Security);
    if (!url.User.isEmpty()) {
        if (server.User != url.User)
            server.RememberPassword = false;
        server.User = url.User;
    }
    return server;
}
