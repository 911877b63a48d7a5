#!/usr/bin/perl
# The benchmark's Perl reference client: the same commands as qxnntp, done with Net::NNTP.
#
#   netnntp_client.pl HOST PORT list
#   netnntp_client.pl HOST PORT headers GROUP
#   netnntp_client.pl HOST PORT article GROUP NUMBER DIR      attachments decoded into DIR
#   netnntp_client.pl HOST PORT post GROUP FROM SUBJECT FILE  message text on stdin, FILE attached
#
# It prints what qxnntp prints and uses the module as its documentation shows. Reader => 0:
# the server hands readers straight to its reader daemon, so MODE READER would only cost a
# round trip that the other clients do not pay.
use strict;
use warnings;
use File::Basename qw(basename);
use MIME::Base64 qw(encode_base64 decode_base64);
use Net::NNTP;

my $usage = "usage: netnntp_client.pl HOST PORT list|headers GROUP|article GROUP N DIR|post GROUP FROM SUBJECT FILE\n";
my ($host, $port, $command, @args) = @ARGV;
defined $command or die $usage;
binmode STDOUT;

my $nntp = Net::NNTP->new($host, Port => $port, Reader => 0, Timeout => 120)
    or fail("cannot connect to $host:$port: $@");

sub fail {
    my ($what) = @_;
    $what =~ s/\s+\z//;
    print STDERR "$what\n";
    exit 1;
}

sub check { $_[0] or fail($nntp->message || 'failed') }

sub header_value {
    my ($headers, $name) = @_;
    for my $i (0 .. $#$headers) {
        next unless $headers->[$i] =~ /^\Q$name\E:(.*)/i;
        my $value = $1;
        for my $j ($i + 1 .. $#$headers) {
            last unless $headers->[$j] =~ /^[ \t]/;
            $value .= $headers->[$j];
        }
        $value =~ s/^\s+|\s+\z//g;
        return $value;
    }
    return '';
}

sub param {
    my ($value, $name) = @_;
    return $value =~ /\b\Q$name\E="?([^";]+)"?/i ? $1 : '';
}

if ($command eq 'list' && @args == 0) {
    my $groups = $nntp->list;
    check($groups);
    my $out = '';
    $out .= "$_ $groups->{$_}[0] $groups->{$_}[1] $groups->{$_}[2]\n" for keys %$groups;
    print $out;
} elsif ($command eq 'headers' && @args == 1) {
    my ($count, $first, $last) = $nntp->group($args[0]);
    check(defined $count);
    if ($count) {
        my $ov = $nntp->xover("$first-$last");
        check($ov);
        my $out = '';
        for my $n (sort { $a <=> $b } keys %$ov) {
            my $f = $ov->{$n};
            $out .= join("\t", $n, @$f[0 .. 3], $f->[6]) . "\n";
        }
        print $out;
    }
} elsif ($command eq 'article' && @args == 3) {
    my ($group, $number, $dir) = @args;
    check(defined $nntp->group($group));
    my $lines = $nntp->article($number);
    check($lines);
    chomp(my @lines = @$lines);
    s/\r\z// for @lines;
    my $split = 0;
    $split++ while $split < @lines && $lines[$split] ne '';
    my @head = @lines[0 .. $split - 1];
    my @body = @lines[$split + 1 .. $#lines];
    my @text = (@head, '');
    my $boundary = param(header_value(\@head, 'Content-Type'), 'boundary');
    if ($boundary eq '') {
        push @text, @body;
    } else {
        my ($delim, $close) = ("--$boundary", "--$boundary--");
        my $i = 0;
        $i++ while $i < @body && $body[$i] ne $delim;
        while ($i < @body && $body[$i] ne $close) {
            my $start = ++$i;
            $i++ while $i < @body && $body[$i] ne '';
            my @part_head = @body[$start .. $i - 1];
            $start = ++$i;
            $i++ while $i < @body && $body[$i] ne $delim && $body[$i] ne $close;
            my $end = $i - 1;
            my $name = param(header_value(\@part_head, 'Content-Disposition'), 'filename');
            if ($name ne '') {
                $name = basename($name);
                my $encoding = lc header_value(\@part_head, 'Content-Transfer-Encoding');
                open(my $fh, '>:raw', "$dir/$name") or fail("$dir/$name: $!");
                if ($encoding eq 'base64') {
                    print $fh decode_base64(join('', @body[$start .. $end]));
                } else {
                    print $fh join("\r\n", @body[$start .. $end]);
                }
                close($fh) or fail("$dir/$name: $!");
                print STDERR "attachment: $name\n";
            } else {
                push @text, @body[$start .. $end];
            }
        }
    }
    print join("\n", @text), "\n";
} elsif ($command eq 'post' && @args == 4) {
    my ($group, $from, $subject, $path) = @args;
    binmode STDIN;
    my $message = do { local $/; <STDIN> } // '';
    $message .= "\n" if $message ne '' && $message !~ /\n\z/;
    open(my $fh, '<:raw', $path) or fail("$path: $!");
    my $data = do { local $/; <$fh> };
    close($fh);
    my $name = basename($path);
    my $boundary = '=_bench_netnntp_boundary';
    my $article = "From: $from\nSubject: $subject\nNewsgroups: $group\nMime-Version: 1.0\n"
        . "Content-Type: multipart/mixed; boundary=\"$boundary\"\n\n"
        . "--$boundary\nContent-Type: text/plain; charset=\"us-ascii\"\n\n$message"
        . "--$boundary\nContent-Type: application/octet-stream; name=\"$name\"\n"
        . "Content-Transfer-Encoding: base64\n"
        . "Content-Disposition: attachment; filename=\"$name\"\n\n"
        . encode_base64($data) . "--$boundary--\n";
    check($nntp->post([$article]));
} else {
    die $usage;
}
$nntp->quit;
exit 0;
