// A session manager for tests: it speaks XSMP to one client as a desktop's session manager does
// at a logout, and no more. It listens on local sockets only and accepts only local peers. The
// first line on standard output is the value for the client's SESSION_MANAGER; then one line
// for each step of the client:
//   ready          the client registered and did the first (local) save asked of every new one
//   saved 1|0      the client finished a save that the test asked for (1: it succeeded)
//   interact       the client asked to talk to the user (it is let)
//   closed         the client closed its connection, or the connection broke
// Commands, one a line on standard input:
//   logout         SaveYourself: both kinds of data, shutdown, any interaction
//   checkpoint     SaveYourself: both kinds of data, no shutdown, no interaction
//   die            Die: the session ends
// It ends at the end of its input or at SIGTERM.

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void requestStop(int)
{
    stopRequested = 1;
}

struct Session
{
    IceConn ice = nullptr;
    SmsConn sms = nullptr;
    bool initialSaveDone = false;
};

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

bool isLocal(const char *peer)
{
    return peer && (std::strncmp(peer, "local/", 6) == 0 || std::strncmp(peer, "unix/", 5) == 0);
}

Bool onlyLocalPeers(char *peer)
{
    return isLocal(peer) ? True : False;
}

void closeSession(Session &session)
{
    if (session.sms)
        SmsCleanUp(session.sms);
    if (session.ice) {
        IceSetShutdownNegotiation(session.ice, False);
        IceCloseConnection(session.ice);
    }
    session = Session();
    say("closed");
}

Status registerClient(SmsConn sms, SmPointer data, char *previousId)
{
    std::free(previousId);
    char *const id = SmsGenerateClientID(sms);
    if (!id || !SmsRegisterClientReply(sms, id)) {
        std::free(id);
        return 0;
    }
    std::free(id);
    static_cast<Session *>(data)->sms = sms;
    // Every new client is first asked for a local save, without shutdown.
    SmsSaveYourself(sms, SmSaveLocal, False, SmInteractStyleNone, False);
    return 1;
}

void interactRequest(SmsConn sms, SmPointer, int)
{
    say("interact");
    SmsInteract(sms);
}

void interactDone(SmsConn, SmPointer, Bool) {}

void saveRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}

void phase2Request(SmsConn sms, SmPointer)
{
    SmsSaveYourselfPhase2(sms);
}

void saveDone(SmsConn sms, SmPointer data, Bool success)
{
    auto *const session = static_cast<Session *>(data);
    if (!session->initialSaveDone) {
        session->initialSaveDone = true;
        say("ready");
        return;
    }
    SmsSaveComplete(sms);
    say(success ? "saved 1" : "saved 0");
}

void closeConnection(SmsConn, SmPointer data, int count, char **reasons)
{
    SmFreeReasons(count, reasons);
    closeSession(*static_cast<Session *>(data));
}

void setProperties(SmsConn, SmPointer, int count, SmProp **properties)
{
    for (int i = 0; i < count; ++i)
        SmFreeProperty(properties[i]);
    std::free(properties);
}

void deleteProperties(SmsConn, SmPointer, int count, char **names)
{
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}

void getProperties(SmsConn sms, SmPointer)
{
    SmsReturnProperties(sms, 0, nullptr);
}

Status newClient(SmsConn, SmPointer data, unsigned long *mask, SmsCallbacks *callbacks,
                 char **failureReason)
{
    *failureReason = nullptr;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
            SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
            SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
    *callbacks = {};
    callbacks->register_client = {registerClient, data};
    callbacks->interact_request = {interactRequest, data};
    callbacks->interact_done = {interactDone, data};
    callbacks->save_yourself_request = {saveRequest, data};
    callbacks->save_yourself_phase2_request = {phase2Request, data};
    callbacks->save_yourself_done = {saveDone, data};
    callbacks->close_connection = {closeConnection, data};
    callbacks->set_properties = {setProperties, data};
    callbacks->delete_properties = {deleteProperties, data};
    callbacks->get_properties = {getProperties, data};
    return 1;
}

// A broken connection is closed by the main loop, not by ICE's default, which exits.
void ignoreIoError(IceConn) {}

void command(Session &session, const std::string &line)
{
    if (!session.sms) {
        std::fprintf(stderr, "session manager: no client for \"%s\"\n", line.c_str());
        return;
    }
    if (line == "logout")
        SmsSaveYourself(session.sms, SmSaveBoth, True, SmInteractStyleAny, False);
    else if (line == "checkpoint")
        SmsSaveYourself(session.sms, SmSaveBoth, False, SmInteractStyleNone, False);
    else if (line == "die")
        SmsDie(session.sms);
    else
        std::fprintf(stderr, "session manager: unknown command \"%s\"\n", line.c_str());
}

} // namespace

int main()
{
    struct sigaction stop = {};
    stop.sa_handler = requestStop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);

    Session session;
    char error[256] = "";
    if (!SmsInitialize("Quorvale tests", "1.0", newClient, &session, onlyLocalPeers, sizeof error,
                       error)) {
        std::fprintf(stderr, "session manager: %s\n", error);
        return 1;
    }
    IceSetIOErrorHandler(ignoreIoError);
    int count = 0;
    IceListenObj *listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error)) {
        std::fprintf(stderr, "session manager: %s\n", error);
        return 1;
    }
    std::string address;
    std::vector<IceListenObj> local;
    for (int i = 0; i < count; ++i) {
        IceSetHostBasedAuthProc(listeners[i], onlyLocalPeers);
        char *const id = IceGetListenConnectionString(listeners[i]);
        if (isLocal(id)) {
            address += (address.empty() ? "" : ",") + std::string(id);
            local.push_back(listeners[i]);
        }
        std::free(id);
    }
    if (local.empty()) {
        std::fprintf(stderr, "session manager: no local socket to listen on\n");
        return 1;
    }
    say(address.c_str());

    std::string input;
    bool inputOpen = true;
    while (inputOpen && !stopRequested) {
        std::vector<pollfd> fds = {{STDIN_FILENO, POLLIN, 0}};
        for (IceListenObj listener : local)
            fds.push_back({IceGetListenConnectionNumber(listener), POLLIN, 0});
        IceConn const polled = session.ice;
        if (polled)
            fds.push_back({IceConnectionNumber(polled), POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents) {
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            inputOpen = n > 0;
            input.append(buffer, n > 0 ? size_t(n) : 0);
            for (size_t end; (end = input.find('\n')) != std::string::npos;) {
                command(session, input.substr(0, end));
                input.erase(0, end + 1);
            }
        }
        for (size_t i = 0; i < local.size(); ++i) {
            if (!fds[i + 1].revents)
                continue;
            IceAcceptStatus status;
            IceConn ice = IceAcceptConnection(local[i], &status);
            if (!ice)
                continue;
            // A second client is turned away: the tests run one.
            if (session.ice) {
                IceCloseConnection(ice);
                continue;
            }
            session.ice = ice;
            while (IceConnectionStatus(ice) == IceConnectPending) {
                if (IceProcessMessages(ice, nullptr, nullptr) != IceProcessMessagesSuccess)
                    break;
            }
            if (IceConnectionStatus(ice) != IceConnectAccepted)
                closeSession(session);
        }
        if (polled && session.ice == polled && fds.back().revents &&
            IceProcessMessages(polled, nullptr, nullptr) == IceProcessMessagesIOError)
            closeSession(session);
    }
    if (session.ice)
        closeSession(session);
    IceFreeListenObjs(count, listeners);
    return 0;
}
