#!/usr/bin/perl
# Small helpers for scripts/news-server, written against perl-base only (IO::Socket::INET, POSIX),
# so that they work on a fresh Debian before anything else is installed.
#
#   news-helper.pl spawn CMD ARGS...      start a self-forking daemon detached: new session, stdio
#                                          on /dev/null, no inherited descriptor above 2; exits
#                                          with the status of its first process
#   news-helper.pl greet PORT SECONDS     wait until 127.0.0.1:PORT greets with 200/201; prints it
#                                          (SECONDS 0: one try)
#   news-helper.pl group PORT NAME...     prints the server's reply to GROUP NAME, one per line
#   news-helper.pl batch seed             the rnews batch of the seeded test articles, on stdout
#   news-helper.pl batch bench COUNT      the rnews batch of COUNT small articles in local.bench.xover
#   news-helper.pl passwd USER PASSWORD   a "user:hash" line for ckpasswd -f
#   news-helper.pl active bench COUNT     active-file lines of COUNT bench groups
use strict;
use warnings;
use IO::Socket::INET;
use POSIX ();

my $HOST = '127.0.0.1';

sub usage { die "usage: news-helper.pl spawn|greet|group|batch|passwd|active ...\n" }

# Reads one CR LF line with a deadline; undef on close or time-out.
sub read_line {
    my ($sock, $deadline) = @_;
    my $line = '';
    while (1) {
        my $left = $deadline - time;
        return undef if $left <= 0;
        my $rin = '';
        vec($rin, fileno($sock), 1) = 1;
        my $n = select(my $rout = $rin, undef, undef, $left);
        return undef if $n <= 0;
        my $got = sysread($sock, my $c, 1);
        return undef unless $got;
        $line .= $c;
        return $line if $c eq "\n";
    }
}

sub connect_port {
    my ($port) = @_;
    return IO::Socket::INET->new(PeerAddr => $HOST, PeerPort => $port, Proto => 'tcp', Timeout => 5);
}

sub cmd_spawn {
    @_ or usage();
    my $pid = fork();
    die "fork: $!\n" unless defined $pid;
    if ($pid == 0) {
        POSIX::setsid() or die "setsid: $!\n";
        # An inherited pipe (a CI log reader's) would otherwise stay open as long as the daemon runs.
        opendir(my $dh, '/proc/self/fd') or die "/proc/self/fd: $!\n";
        my @fds = grep { /^\d+$/ && $_ > 2 } readdir($dh);
        closedir($dh);
        POSIX::close($_) for @fds;
        open(STDIN, '<', '/dev/null') or die;
        open(STDOUT, '>', '/dev/null') or die;
        open(STDERR, '>', '/dev/null') or die;
        exec { $_[0] } @_ or POSIX::_exit(127);
    }
    # Daemons fork and their first process exits at once; reaping it here keeps no zombie and
    # tells a start-up failure (exit status) from a daemon on its way.
    my $deadline = time + 30;
    while (time < $deadline) {
        my $w = waitpid($pid, POSIX::WNOHANG());
        return ($? >> 8) || ($? & 127 ? 128 + ($? & 127) : 0) if $w == $pid;
        select(undef, undef, undef, 0.02);
    }
    return 0;
}

sub cmd_greet {
    my ($port, $seconds) = @_;
    defined $seconds or usage();
    my $deadline = time + $seconds;
    while (1) {    # at least one try, so that 0 seconds asks once
        if (my $s = connect_port($port)) {
            my $line = read_line($s, time + 5);
            if (defined $line && $line =~ /^20[01] /) {
                print $s "QUIT\r\n";
                $line =~ s/\r?\n\z//;
                print "$line\n";
                return 0;
            }
            close($s);
        }
        last if time >= $deadline;
        select(undef, undef, undef, 0.05);
    }
    return 1;
}

sub cmd_group {
    my ($port, @groups) = @_;
    @groups or usage();
    my $s = connect_port($port) or return 1;
    my $greeting = read_line($s, time + 10);
    return 1 unless defined $greeting && $greeting =~ /^20[01] /;
    for my $g (@groups) {
        print $s "GROUP $g\r\n";
        my $reply = read_line($s, time + 10);
        return 1 unless defined $reply;
        $reply =~ s/\r?\n\z//;
        print "$reply\n";
    }
    print $s "QUIT\r\n";
    return 0;
}

# One article in rnews form: LF line ends, no dot-stuffing (rnews stuffs what it sends to innd).
sub article {
    my (%a) = @_;
    my $text = "Path: qxnews-seed!not-for-mail\n"
             . "From: $a{from}\n"
             . "Newsgroups: $a{group}\n"
             . "Subject: $a{subject}\n"
             . "Date: $a{date}\n"
             . "Message-ID: $a{id}\n";
    $text .= "References: $a{references}\n" if $a{references};
    $text .= "\n";
    $text .= "$_\n" for @{ $a{body} };
    return "#! rnews " . length($text) . "\n" . $text;
}

sub date_of {
    my ($epoch) = @_;
    # English names regardless of the locale.
    my @wd = qw(Sun Mon Tue Wed Thu Fri Sat);
    my @mo = qw(Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec);
    my @t = gmtime($epoch);
    return sprintf('%s, %02d %s %04d %02d:%02d:%02d +0000',
                   $wd[$t[6]], $t[3], $mo[$t[4]], $t[5] + 1900, $t[2], $t[1], $t[0]);
}

# The seeded articles; scripts/README.md describes them for the test writers: keep both in step.
sub seed_batch {
    my $out = '';
    my @bodies = (
        ['This is test article 1.'],
        ['This is test article 2.'],
        ['Lines that begin with a dot follow.', '.', '.hidden', '..double', 'End of article 3.'],
        ['0123456789' x 30],
        ['Line 1 of article 5.', 'Line 2 of article 5.', 'Line 3 of article 5.', '',
         'Line 5 of article 5, after an empty line.'],
    );
    for my $n (1 .. 5) {
        $out .= article(
            group   => 'local.test',
            from    => 'Test Sender <sender@qxnews.test>',
            subject => "Test article $n",
            date    => sprintf('Mon, 01 Jan 2024 10:%02d:00 +0000', $n),
            id      => "<test-$n\@qxnews.test>",
            references => ($n == 2 ? '<test-1@qxnews.test>' : undef),
            body    => $bodies[$n - 1],
        );
    }
    # 2024-01-02 00:00:00 UTC plus N seconds.
    for my $n (1 .. 2000) {
        $out .= article(
            group   => 'local.large',
            from    => 'Large Sender <large@qxnews.test>',
            subject => "Large article $n",
            date    => date_of(1704153600 + $n),
            id      => "<large-$n\@qxnews.test>",
            body    => ["Body of large article $n."],
        );
    }
    return $out;
}

sub cmd_batch {
    my ($kind, $count) = @_;
    defined $kind or usage();
    binmode(STDOUT);
    if ($kind eq 'seed') {
        print seed_batch();
        return 0;
    }
    if ($kind eq 'bench') {
        $count //= 100000;
        my $buf = '';
        for my $n (1 .. $count) {
            # 2024-01-03 00:00:00 UTC plus N seconds.
            $buf .= article(
                group   => 'local.bench.xover',
                from    => 'Bench Sender <bench@qxnews.test>',
                subject => "Bench article $n",
                date    => date_of(1704240000 + $n),
                id      => "<bench-$n\@qxnews.test>",
                body    => ["Body of bench article $n."],
            );
            if (length($buf) > 1 << 20) { print $buf; $buf = ''; }
        }
        print $buf;
        return 0;
    }
    usage();
}

sub cmd_active {
    my ($kind, $count) = @_;
    ($kind // '') eq 'bench' or usage();
    $count //= 100000;
    printf("bench.groups.g%06d 0000000000 0000000001 y\n", $_) for 1 .. $count;
    return 0;
}

sub cmd_passwd {
    my ($user, $pw) = @_;
    defined $pw or usage();
    # SHA-256 crypt; the salt is fixed so that a fresh instance is byte-for-byte the same.
    my $hash = crypt($pw, '$5$qxnewstest$');
    die "crypt failed\n" unless defined $hash && $hash =~ /^\$5\$/;
    print "$user:$hash\n";
    return 0;
}

my $cmd = shift @ARGV // usage();
my %dispatch = (spawn => \&cmd_spawn, greet => \&cmd_greet, group => \&cmd_group,
                batch => \&cmd_batch, passwd => \&cmd_passwd, active => \&cmd_active);
my $f = $dispatch{$cmd} or usage();
exit($f->(@ARGV));
