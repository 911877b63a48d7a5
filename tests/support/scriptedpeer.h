#pragma once
// A scripted loopback peer for the network tests: it listens on 127.0.0.1
// (port 0, see Port()) and plays a script of steps on its own thread while
// the component under test runs on the test's thread.
//
//     ScriptedPeer peer;
//     peer.Send("200 ready\r\n")
//         .Expect("GROUP misc.test")
//         .SendPieces({"211 5 1 5 misc", ".test\r\n"}, 20ms)
//         .Close();
//     peer.Start();                  // accepts the first connection
//     ... connect the component to 127.0.0.1:peer.Port() and drive it ...
//     EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
//
// Every wait of the peer is bounded (StepTimeout, default 5 s): a script that
// does not go as written ends with an error in Errors() and the connection
// closed, never with a hang. After the last step the peer keeps the
// connection open and records what still arrives, until the client closes
// or the peer is destroyed.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedPeer {
public:
    using Ms = std::chrono::milliseconds;

    explicit ScriptedPeer(Ms stepTimeout = Ms(5000));
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    uint16_t Port() const { return FPort; }
    // A loopback port that nothing listens on: connecting to it is refused.
    static uint16_t UnusedPort();

    // Script steps, added before Start(). The first connection is accepted
    // implicitly when the script starts.

    // Reads one line (up to LF; CR LF or LF stripped) and records it in
    // Lines(); a different line is an error.
    ScriptedPeer& Expect(std::string line);
    // Reads one line, whatever it is, and records it in Lines().
    ScriptedPeer& ExpectAnyLine();
    // Reads exactly n bytes and records them as one entry of Captures().
    ScriptedPeer& ExpectBytes(std::size_t n);
    // Reads lines up to and including a line "."; the raw bytes (dot line
    // included) become one entry of Captures().
    ScriptedPeer& ReadUntilDotLine();
    // Waits until the client closes the connection (reads give 0).
    ScriptedPeer& ExpectClose();

    // Sends the bytes in one write.
    ScriptedPeer& Send(std::string bytes);
    // Sends each piece in its own write, pausing between pieces.
    ScriptedPeer& SendPieces(std::vector<std::string> pieces, Ms pause);
    ScriptedPeer& Pause(Ms duration);
    // Stays silent, recording what arrives, for the duration or until the
    // client closes (a duration of 0: until the client closes or the peer is
    // destroyed).
    ScriptedPeer& Silent(Ms duration = Ms(0));
    // Closes the connection (FIN).
    ScriptedPeer& Close();
    // Closes the connection with a reset (RST) instead.
    ScriptedPeer& Reset();
    // Closes the current connection if it is still open and accepts the next.
    ScriptedPeer& AcceptNext();
    // Runs fn on the peer's thread (e.g. to note a time stamp).
    ScriptedPeer& Do(std::function<void()> fn);

    void Start();

    // Waits up to timeout for the script to end. True when it ended without
    // an error; otherwise ErrorText() says what went wrong.
    bool Wait(Ms timeout = Ms(10000));
    bool Finished() const;

    // Every byte received, on all connections, exactly as it arrived.
    std::string Received() const;
    std::vector<std::string> Lines() const;
    std::vector<std::string> Captures() const;
    std::vector<std::string> Errors() const;
    std::string ErrorText() const;
    int Connections() const;

private:
    struct Step;
    enum class ReadResult { Ok, Closed, TimedOut, Stopped, Failed };

    ScriptedPeer& Add(Step step);
    void Run();
    bool RunStep(const Step& step);
    bool AcceptConnection();
    void CloseConnection(bool reset);
    // Reads more bytes into FPending, waiting at most until deadline.
    ReadResult ReadMore(std::chrono::steady_clock::time_point deadline);
    // One line, CR LF stripped; raw (when given) gets its bytes appended.
    bool ReadLine(std::string& line, bool& closed, std::string* raw = nullptr);
    bool SendAll(const std::string& bytes);
    bool SleepFor(Ms duration); // false when the peer is being stopped
    void Fail(std::string message);
    void Drain();

    Ms FStepTimeout;
    int FListenFd = -1;
    int FConnFd = -1;
    int FStopPipe[2] = {-1, -1};
    uint16_t FPort = 0;
    std::vector<Step> FSteps;
    std::thread FThread;
    std::string FPending; // received, not yet consumed by a step

    mutable std::mutex FMutex;
    std::condition_variable FDoneCv;
    bool FStarted = false;
    bool FFinished = false;
    std::size_t FCurrentStep = 0;
    std::string FReceived;
    std::vector<std::string> FLines;
    std::vector<std::string> FCaptures;
    std::vector<std::string> FErrors;
    int FConnections = 0;
};
