#include "updlib/swupwork.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "flashlink/wseril1.h"
#include "flashlink/wseril2.h"
#include "flashlink/wseril3.h"
#include "platform/os/clock.h"
#include "platform/os/named_mutex.h"
#include "platform/os/thread.h"
#include "updlib/core/error_registry.h"
#include "updlib/core/text.h"
#include "updlib/core/trace.h"
#include "updlib/failure.h"
#include "updlib/wmob_err.h"
#include "xbi/heaplib.h"
#include "xbi/software_file.h"

namespace updlib {
namespace {

namespace fl = flashlink;

constexpr const char* kModule = "swupwork";

// Waits for the phone's first message, by how the phone was connected: a phone that reboots into
// its loader (after the BFB precheck, or switched on by hand) takes seconds to start it; one that a
// connect hook found in its loader answers at once.
constexpr std::uint32_t kFirstWaitAfterReboot = 30000;
constexpr std::uint32_t kFirstWaitConnected = 3000;
// Waits for the answers of the update loader.
constexpr std::uint32_t kIdentifyAnswerMs = 2000;
constexpr std::uint32_t kSplitAnswerMs = 5000;
constexpr std::uint32_t kCompressionAnswerMs = 5000;
constexpr std::uint32_t kLanguageGroupAnswerMs = 5000;
constexpr std::uint32_t kNewSplitAnswerMs = 5000;
constexpr std::uint32_t kStatusAfterEndMs = 10000;  // the phone checks the flashed software first
constexpr std::uint32_t kImageBlockAnswerMs = 5000;
constexpr std::uint32_t kBgjBlockAnswerMs = 1000;

// Pauses that pace the loader: it acts on its ready message and on each new setting (map info,
// line time-outs) before it takes the next command block.
constexpr std::uint32_t kLoaderPauseMs = 10;
// After the erase, before the first parameter: the loader finishes the erase first.
constexpr std::uint32_t kAfterErasePauseMs = 100;

// Line time-outs the loader is told before the flash is touched, and before a host question.
constexpr std::uint32_t kBlockTimeout = 200;
constexpr std::uint32_t kByteTimeout = 30;
constexpr std::uint32_t kBlockTimeoutProductQuestion = 2000;

constexpr std::uint32_t kMbitBytes = 131072;  // the phone tells its flash size in MBit
constexpr std::uint32_t kBgjInvalidOffset = 0x1FC;
constexpr std::uint32_t kBgjProjectClass = 5;  // the project class whose files carry a BGJ
// The 16 MB that a block's three address bytes reach: the split information places the software's
// end below the split base in that address space, also when the software reaches below address 0.
constexpr std::uint32_t kFlashAddressSpace = 0x1000000;
// The compression type whose parameters the loader must accept (0x80, answered by 0x81) before
// the transfer; files of other types send none.
constexpr std::uint32_t kCompressionWithParameters = 3;

// Error numbers: the place of the newest failure on the port. The procedure's own places are 51
// to 66 in the order of its steps; 51, 53, 56 and 57 are set on reaching their step, so that a
// later failure without a number of its own shows the last step reached. The refused enabling of a
// flash block (206) joins the erase's 200 to 205, the difference-file check has 500 and 501, and a
// port that could not be opened gets the serial layer's number for a port that is not open (1).
constexpr std::int32_t kNumPortNotOpened = 1;
constexpr std::int32_t kNumConnecting = 51;
constexpr std::int32_t kNumIdentifying = 53;
constexpr std::int32_t kNumNoFlashSize = 54;
constexpr std::int32_t kNumFlashTooSmall = 55;
constexpr std::int32_t kNumTransferring = 56;
constexpr std::int32_t kNumEnding = 57;
constexpr std::int32_t kNumUnknownFlashCode = 59;
constexpr std::int32_t kNumNoCompressionAnswer = 60;
constexpr std::int32_t kNumCompressionRefused = 61;
constexpr std::int32_t kNumNoSplitAnswer = 62;
constexpr std::int32_t kNumWrongSplitId = 63;
constexpr std::int32_t kNumNoLanguageGroupAnswer = 64;
constexpr std::int32_t kNumNoNewSplitAnswer = 65;
constexpr std::int32_t kNumBgjNotInvalidated = 66;
constexpr std::int32_t kNumWriteBlockRefused = 206;
constexpr std::int32_t kNumNoDiffDate = 500;
constexpr std::int32_t kNumWrongDiffDate = 501;

// Error codes of the procedure (group 0x06). 0x061E and 0x061F have no row in the error table:
// the host leaves its error line as it was.
constexpr std::int32_t kErrNoDiffDate = 0x0600;
constexpr std::int32_t kErrWrongDiffDate = 0x0601;
constexpr std::int32_t kErrCannotOpenPort = 0x0604;
constexpr std::int32_t kErrNoFlashCode = 0x0605;
constexpr std::int32_t kErrUnknownFlashCode = 0x0606;
constexpr std::int32_t kErrNoFlashSize = 0x0607;
constexpr std::int32_t kErrFlashTooSmall = 0x0608;
constexpr std::int32_t kErrWrongProductType = 0x060A;
constexpr std::int32_t kErrOlderDate = 0x060B;
constexpr std::int32_t kErrOlderVersion = 0x060C;
constexpr std::int32_t kErrNoSplitAnswer = 0x060D;
constexpr std::int32_t kErrWrongSplitId = 0x060E;
constexpr std::int32_t kErrWriteBlockRefused = 0x0610;
constexpr std::int32_t kErrNoCompressionAnswer = 0x0611;
constexpr std::int32_t kErrNoLanguageGroupAnswer = 0x0612;
constexpr std::int32_t kErrNoNewSplitAnswer = 0x0613;
constexpr std::int32_t kErrNoStatusAfterEnd = 0x0614;
constexpr std::int32_t kErrCannotConnect = 0x0616;
constexpr std::int32_t kErrNoMutex = 0x0618;
constexpr std::int32_t kErrCompressionRefused = 0x0619;
constexpr std::int32_t kErrNoImage = 0x061A;
constexpr std::int32_t kErrNoLoaderReady = 0x061B;
constexpr std::int32_t kErrBgjNotInvalidated = 0x061C;
constexpr std::int32_t kErrNoSwVersion = 0x061D;
constexpr std::int32_t kErrConnectRefused = 0x061E;
constexpr std::int32_t kErrConnectNotAnswered = 0x061F;

// Consistency reasons asked of the host.
constexpr std::uint16_t kReasonProductType = 1;
constexpr std::uint16_t kReasonOlderVersion = 2;
constexpr std::uint16_t kReasonOlderDate = 4;
constexpr std::uint16_t kReasonOlderDateAndVersion = 6;

// Offsets in the parameters of the version answer 0xC3.
constexpr std::size_t kVersionDate = 0;
constexpr std::size_t kVersionTime = 8;
constexpr std::size_t kVersionProductType = 16;
constexpr std::size_t kVersionSvn = 32;
constexpr std::size_t kDateChars = 8;
constexpr std::size_t kProductTypeChars = 16;

// Connect hook out values.
constexpr std::uint32_t kConnectWait3000 = 1;
constexpr std::uint32_t kConnectRefused = 0;
constexpr std::uint32_t kConnectNotAnswered = 2;
constexpr std::uint32_t kConnectWait30000 = 3;

// Project names of the phone maker whose split parts are write-enabled in whole 64 KB blocks.
constexpr std::array<std::string_view, 8> k64kProjects = {
    "VQ20", "VQ2X", "VQ21", "VQ22", "VQ25", "VQ30", "VQ35", "VQ40",
};
constexpr std::uint32_t k64k = 0x10000;

std::string_view FieldText(const char* field, std::size_t size) {
    return {field, strnlen(field, size)};
}

// The decimal number of the digits behind "SVN: ".
std::uint16_t SvnNumber(const SwInfo& info) {
    const std::string_view svn = FieldText(info.svn, sizeof info.svn);
    constexpr std::string_view kPrefix = "SVN: ";
    if (svn.substr(0, kPrefix.size()) != kPrefix) return 0;
    std::uint32_t value = 0;
    for (char c : svn.substr(kPrefix.size())) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return static_cast<std::uint16_t>(value);
}

// One run of the update procedure on one slot.
class UpdateRun {
public:
    explicit UpdateRun(const SlotStartRecord& record)
        : slot_(record.slot),
          port_(record.port),
          baud_(record.baud),
          callbacks_(GetProcedureCallbacks()),
          header_(xbi::GetXbiHeader()),
          image_(xbi::GetHeapData()),
          remaining_(xbi::GetDataBytesToSend()) {}

    void Run();

private:
    // The endings of a failed run.
    enum class Ending {
        kLeavePhone,      // failure callback, close the port
        kSwitchPhoneOff,  // switch-off message, close the port, failure callback
    };

    // A failure place on the run's port and slot.
    Failure Fail() { return {kModule, port_, static_cast<std::uint32_t>(slot_)}; }
    // The error number of a step, set on reaching it: it stays on the port until a failure sets
    // another.
    void Reached(std::int32_t number, int line = __builtin_LINE()) {
        SetErrorNumber(port_, number, kModule, line);
    }
    // Ends a failed run; false, for the step to return.
    bool End(Ending ending);
    void EndSuccess();
    // Closes the port when this run opened it: closing a port that is not open would record
    // 0x0103 over the error that ended the run.
    void ClosePort();

    bool Start();
    bool Connect();
    bool MeetLoader();
    bool Identify();
    bool CheckFit();
    bool AskConsistency(std::uint16_t reason, std::uint32_t blockTimeout);
    bool PrepareFlash();
    bool EnableSplitBlocks();
    bool Erase();
    bool SendParameters();
    bool Transfer();
    void Finish();

    bool Wait(std::uint8_t id, std::uint32_t ms, fl::CmdBlockBuffer& into) {
        return fl::WaitForCmdBlock(port_, &into, id, ms) != 0;
    }
    void Trace(int level, const char* text) { TraceLog(slot_, level, kTraceProcedure, "%s", text); }

    int slot_;
    int port_;
    std::uint32_t baud_;
    ProcedureCallbacks callbacks_;
    const xbi::XbiHeader& header_;
    // The run's own copy of the data position and count, so that slots sending the same file at
    // the same time do not move each other's.
    const std::uint8_t* image_;
    std::uint32_t remaining_;

    fl::CmdBlockBuffer answer_;
    fl::CmdBlockBuffer secondAnswer_;
    SwInfo fileInfo_{};
    SwInfo phoneInfo_{};
    std::uint32_t signatureState_ = fl::kSignatureNotTaken;
    std::uint32_t firstWait_ = kFirstWaitAfterReboot;
    bool portOpen_ = false;
};

void UpdateRun::ClosePort() {
    if (portOpen_) fl::ComClose(port_);
    portOpen_ = false;
}

bool UpdateRun::End(Ending ending) {
    if (ending == Ending::kSwitchPhoneOff) {
        fl::SendSwitchOff(port_);
        ClosePort();
        if (callbacks_.onUpdateFailure) callbacks_.onUpdateFailure(slot_);
    } else {
        if (callbacks_.onUpdateFailure) callbacks_.onUpdateFailure(slot_);
        ClosePort();
    }
    return false;
}

void UpdateRun::EndSuccess() {
    ClosePort();
    if (callbacks_.onUpdateSuccess) callbacks_.onUpdateSuccess(slot_);
}

void UpdateRun::Run() {
    if (remaining_ == 0) {  // no software loaded
        EndSuccess();
        return;
    }
    if (!Start() || !Connect()) return;
    if (!MeetLoader() || !Identify() || !CheckFit() || !PrepareFlash()) return;
    if (!Erase() || !SendParameters() || !Transfer()) return;
    Finish();
}

bool UpdateRun::Start() {
    BindTraceSlot(port_, slot_);
    SetAdditionalErrorInfo(port_, "Error opening Mutex");
    os::NamedMutex* mutex = os::OpenNamedMutex("mvx_mutex");
    if (mutex == nullptr) {
        Fail().Code(kErrNoMutex, "d", port_ + 1);
        return End(Ending::kLeavePhone);
    }
    os::CloseNamedMutex(mutex);  // StartUpdateSlot keeps the mutex alive; it is taken by its handle
    fl::RegisterCmdBlockHandler(kMobileErrorMessage, DecodeMobileError);
    Reached(kNumConnecting);
    SetAdditionalErrorInfo(port_, "Cant connect to Mobile with BootstrapLoader on Com %d",
                           port_ + 1);
    return true;
}

bool UpdateRun::Connect() {
    if (GetSlotState(static_cast<std::uint32_t>(slot_)) == SLOT_READY) {
        TraceLog(slot_, kTraceDetails, kTraceSerial, "Opening Comport %d with Speed %ld\n",
                 port_ + 1, static_cast<long>(baud_));
        firstWait_ = kFirstWaitAfterReboot;
        if (!fl::ComOpen(port_, baud_, fl::kComNoParity)) {
            TraceLog(slot_, kTraceDetails, kTraceSerial, "Not possible to open Comport\n");
            Fail()
                .Number(kNumPortNotOpened)
                .Detail("Opening Comport %d with Speed %d Baud not possible", port_ + 1,
                        static_cast<int>(baud_))
                .Code(kErrCannotOpenPort, "dd", port_ + 1, baud_);
            return End(Ending::kLeavePhone);  // nothing to close
        }
        portOpen_ = true;
        return true;
    }
    if (!UsesUpdateLoader(static_cast<std::uint32_t>(slot_))) {
        // The bootstrap loader component of mode 2 is not part of this system.
        return End(Ending::kLeavePhone);
    }

    os::SetCurrentThreadPriority(os::ThreadPriority::Highest);
    os::NamedMutex* mutex = GetUpdateMutex();
    os::WaitNamedMutex(mutex, os::kInfinite);
    std::uint32_t waitCode = 0;
    const ConnectHook hook = GetConnectHook();
    const int connected =
        hook != nullptr ? hook(&waitCode, slot_, port_, baud_, callbacks_.onConnectProgress) : 0;
    os::ReleaseNamedMutex(mutex);
    portOpen_ = connected != 0;
    if (!connected) {
        Fail().Code(kErrCannotConnect, "d", port_ + 1);
        return End(Ending::kLeavePhone);
    }
    os::SetCurrentThreadPriority(os::ThreadPriority::AboveNormal);
    switch (waitCode) {
    case kConnectWait3000:
        firstWait_ = kFirstWaitConnected;
        return true;
    case kConnectWait30000:
        firstWait_ = kFirstWaitAfterReboot;
        return true;
    case kConnectRefused:
        Fail().Code(kErrConnectRefused);
        break;
    case kConnectNotAnswered:
        Fail().Code(kErrConnectNotAnswered);
        break;
    default:
        Fail().Code(kErrCannotConnect, "d", port_ + 1);
        break;
    }
    return End(Ending::kLeavePhone);
}

bool UpdateRun::MeetLoader() {
    if (!Wait(fl::kMsgLoaderReady, firstWait_, answer_)) {
        Fail().Code(kErrNoLoaderReady);
        return End(Ending::kLeavePhone);
    }
    os::Sleep(kLoaderPauseMs);
    if (header_.mapInfoComplete) {
        fl::SendAdditionalInfo(port_, header_.mapInfo.data(),
                               static_cast<std::uint16_t>(header_.mapInfo.size()));
    }
    os::Sleep(kLoaderPauseMs);
    if (UsesUpdateLoader(static_cast<std::uint32_t>(slot_))) {
        const fl::SignatureSource file{xbi::GetHashList, xbi::FindSignature};
        if (!fl::NegotiateSignature(port_, signatureState_, file)) {
            return End(Ending::kSwitchPhoneOff);
        }
    }
    return true;
}

bool UpdateRun::Identify() {
    Trace(kTraceDetails, "Requesting Flash-Code\n");
    fl::RequestFlashCode(port_, static_cast<std::uint8_t>(header_.flashCodeRequest));
    Reached(kNumIdentifying);
    if (!Wait(fl::kMsgFlashCode, kIdentifyAnswerMs, answer_)) {
        Fail().Code(kErrNoFlashCode);
        return End(Ending::kSwitchPhoneOff);
    }
    const std::uint8_t* p = answer_.params;
    TraceLog(slot_, kTraceDetails, kTraceProcedure, "Received Flash-Code %02X%02X\n", p[2], p[1]);
    if (p[0] != 1) {
        Fail()
            .Number(kNumUnknownFlashCode)
            .Detail("Unknown Flashcode %02X%02X", p[2], p[1])
            .Code(kErrUnknownFlashCode, "XX", p[2], p[1]);
        return End(Ending::kSwitchPhoneOff);
    }
    if (callbacks_.onFlashCode) {
        callbacks_.onFlashCode(slot_, static_cast<std::uint16_t>(p[1] + 256 * p[2]), "");
    }

    Trace(kTraceDetails, "Requesting Flash-Size\n");
    fl::RequestFlashSize(port_);
    if (!Wait(fl::kMsgFlashSize, kIdentifyAnswerMs, answer_)) {
        Fail().Number(kNumNoFlashSize).Code(kErrNoFlashSize);
        return End(Ending::kSwitchPhoneOff);
    }
    const std::uint32_t mbit = answer_.params[0] + 256u * answer_.params[1];
    TraceLog(slot_, kTraceDetails, kTraceProcedure, "Received Flash-Size :%d MBit \n",
             static_cast<int>(mbit));
    const std::uint32_t capacity = mbit * kMbitBytes;
    if (capacity < header_.softwareSize) {
        Fail()
            .Number(kNumFlashTooSmall)
            .Detail(
                "Error : you are trying to update a SW for %ld Bytes into a Mobile with only "
                "space for %ld Bytes !",
                static_cast<long>(header_.softwareSize), static_cast<long>(capacity))
            .Code(kErrFlashTooSmall, "dd", header_.softwareSize, capacity);
        return End(Ending::kSwitchPhoneOff);
    }

    Trace(kTraceDetails, "Requesting SW-Version\n");
    fl::RequestSwVersion(port_);
    if (!Wait(fl::kMsgSwVersion, kIdentifyAnswerMs, answer_)) {
        Fail().Code(kErrNoSwVersion);
        return End(Ending::kSwitchPhoneOff);
    }
    char asText[sizeof answer_.params + 1] = {};
    std::memcpy(asText, answer_.params, answer_.count);
    TraceLog(slot_, kTraceDetails, kTraceProcedure, "Received SW-Version-Data : %s\n", asText);
    MakeMobileSwInfo(phoneInfo_, answer_.params);
    return true;
}

bool UpdateRun::AskConsistency(std::uint16_t reason, std::uint32_t blockTimeout) {
    fl::SendBlockTimeout(port_, blockTimeout);
    return callbacks_.onConsistencyProblem != nullptr &&
           callbacks_.onConsistencyProblem(slot_, &phoneInfo_, &fileInfo_, reason) != 0;
}

bool UpdateRun::CheckFit() {
    if (header_.swType == xbi::kSwDiffFile) {
        if (!CheckDiffDate(port_, header_, answer_.params)) return End(Ending::kSwitchPhoneOff);
        return true;
    }
    xbi::FillSwInfo(fileInfo_);
    const SoftwareInfoHook info = GetSoftwareInfoHook();
    if (info.callback != nullptr && info.timing == kSoftwareInfoAtUpdate &&
        info.callback(slot_, &phoneInfo_, &fileInfo_) == 0) {
        return End(Ending::kSwitchPhoneOff);
    }

    const std::uint16_t fileSvn = SvnNumber(fileInfo_);
    const std::uint16_t phoneSvn = SvnNumber(phoneInfo_);
    const std::string fileType(FieldText(fileInfo_.productType, kProductTypeChars));
    const std::string phoneType(FieldText(phoneInfo_.productType, kProductTypeChars));
    const std::string fileSvnText(FieldText(fileInfo_.svn, sizeof fileInfo_.svn));
    const std::string phoneSvnText(FieldText(phoneInfo_.svn, sizeof phoneInfo_.svn));
    const std::string fileDate(FieldText(fileInfo_.compileDate, kDateChars));
    const std::string phoneDate(FieldText(phoneInfo_.compileDate, kDateChars));

    if (fileType != phoneType &&
        !AskConsistency(kReasonProductType, kBlockTimeoutProductQuestion)) {
        Fail()
            .Detail("Error : Update of %s SW not possible into a %s !", fileType.c_str(),
                    phoneType.c_str())
            .Code(kErrWrongProductType, "ss", fileType, phoneType);
        return End(Ending::kSwitchPhoneOff);
    }
    if (IsDateOlder(fileDate.c_str(), phoneDate.c_str())) {
        const std::uint16_t reason =
            fileSvn < phoneSvn ? kReasonOlderDateAndVersion : kReasonOlderDate;
        if (!AskConsistency(reason, kBlockTimeout)) {
            Fail()
                .Detail(
                    "Error : SW-Date and Version are incompatible, Mobile: %s Date: %s <=> "
                    "File: %s Date: %s  !",
                    phoneSvnText.c_str(), phoneDate.c_str(), fileSvnText.c_str(), fileDate.c_str())
                .Code(kErrOlderDate, "ssss", phoneSvnText, phoneDate, fileSvnText, fileDate);
            return End(Ending::kSwitchPhoneOff);
        }
    } else if (fileSvn < phoneSvn && !AskConsistency(kReasonOlderVersion, kBlockTimeout)) {
        Fail()
            .Detail("Error : SW-Version is incompatible, Mobile: %s <=> File: %s !",
                    phoneSvnText.c_str(), fileSvnText.c_str())
            .Code(kErrOlderVersion, "ss", phoneSvnText, fileSvnText);
        return End(Ending::kSwitchPhoneOff);
    }
    return true;
}

bool UpdateRun::PrepareFlash() {
    TraceLog(slot_, kTraceDetails, kTraceProcedure, "Sending Block-Timeout-Val %d \n",
             static_cast<int>(kBlockTimeout));
    fl::SendBlockTimeout(port_, kBlockTimeout);
    TraceLog(slot_, kTraceDetails, kTraceProcedure, "Sending Byte-Timeout-Val %d \n",
             static_cast<int>(kByteTimeout));
    fl::SendByteTimeout(port_, kByteTimeout);
    os::Sleep(kLoaderPauseMs);

    const std::uint32_t type = header_.swType;
    if (type == xbi::kSwLangOnly || type == xbi::kSwCodeAndLang ||
        type == xbi::kSwExtendedNewSplit) {
        fl::SendSplitInfo(port_, header_.splitBase - header_.softwareSize + kFlashAddressSpace);
        if (!Wait(fl::kMsgSplitAnswer1, kSplitAnswerMs, answer_) ||
            !Wait(fl::kMsgSplitAnswer2, kSplitAnswerMs, secondAnswer_)) {
            Fail().Number(kNumNoSplitAnswer).Code(kErrNoSplitAnswer);
            return End(Ending::kSwitchPhoneOff);
        }
        const std::uint8_t* p = answer_.params;
        const std::uint32_t phoneSplitId = (std::uint32_t{p[4]} << 24) |
                                           (std::uint32_t{p[5]} << 16) |
                                           (std::uint32_t{p[6]} << 8) | p[7];
        if (phoneSplitId != header_.splitId) {
            TraceLog(slot_, kTraceDetails, kTraceProcedure,
                     "SW in Mobile, Split-ID %08X  ID in Header %08X\n", phoneSplitId,
                     header_.splitId);
            Fail().Number(kNumWrongSplitId).Code(kErrWrongSplitId);
            return End(Ending::kSwitchPhoneOff);
        }
        if (type == xbi::kSwExtendedNewSplit && header_.eraseList.empty()) {
            if (!EnableSplitBlocks()) return false;
        } else {
            fl::EnableFlashWriteAll(port_);
        }
    }
    if (type == xbi::kSwLangOnly) return true;

    if ((type == xbi::kSwMobSw || type == xbi::kSwCodeOnly) &&
        signatureState_ <= fl::kSignatureNotNeeded && !InvalidateBgj(port_, header_.projectClass)) {
        Trace(kTraceDetails, "Can not invalidate BGJ");
        Fail().Number(kNumBgjNotInvalidated).Code(kErrBgjNotInvalidated);
        return End(Ending::kSwitchPhoneOff);
    }
    return true;
}

bool UpdateRun::EnableSplitBlocks() {
    const bool widen = IsIn64kTable(FieldText(header_.projectName, sizeof header_.projectName));
    std::vector<fl::EraseArea> areas;
    std::vector<fl::BlockRange> ranges;
    try {
        areas.reserve(header_.splitList.size());
    } catch (const std::bad_alloc&) {
        Trace(kTraceMostDetailed, "malloc error...");
        return End(Ending::kSwitchPhoneOff);
    }
    for (const xbi::SplitElement& element : header_.splitList) {
        fl::EraseArea area{element.start, element.end};
        if (widen) {
            area.start -= area.start % k64k;
            area.end = area.end - area.end % k64k + (k64k - 1);
        }
        areas.push_back(area);
    }
    std::uint16_t count = 0;
    if (!fl::RequestEraseAreas(port_, ranges, areas, &count)) return End(Ending::kSwitchPhoneOff);
    for (const fl::BlockRange& range : ranges) {
        for (std::uint32_t block = range.first; block <= range.last; ++block) {
            TraceLog(slot_, kTraceDetails, kTraceProcedure, "Sending Update-Block: %d \n",
                     static_cast<int>(block));
            if (!fl::EnableFlashWriteBlock(port_, static_cast<std::uint16_t>(block))) {
                Fail().Number(kNumWriteBlockRefused).Code(kErrWriteBlockRefused);
                return End(Ending::kSwitchPhoneOff);
            }
        }
    }
    return true;
}

bool UpdateRun::Erase() {
    if (header_.swType == xbi::kSwLangOnly) return true;
    if (UsesUpdateLoader(static_cast<std::uint32_t>(slot_))) {
        // The phone erased: the image's leading command blocks (the classic erase) are not sent.
        // Without a data position there is nothing to skip; the transfer then reports it.
        if (fl::EraseWithNewConcept(port_, slot_, callbacks_.onEraseProgress) == 1) {
            xbi::SkipCommandBlocks(image_, remaining_);
        }
        return true;
    }
    if (header_.eraseList.empty()) return true;
    std::vector<fl::EraseArea> areas;
    for (const xbi::EraseRange& range : header_.eraseList)
        areas.push_back({range.start, range.end});
    std::vector<fl::BlockRange> ranges;
    std::uint16_t count = 0;
    if (!fl::RequestEraseAreas(port_, ranges, areas, &count) ||
        !fl::EraseBlocks(port_, ranges, slot_, count, callbacks_.onEraseProgress)) {
        return End(Ending::kSwitchPhoneOff);
    }
    return true;
}

bool UpdateRun::SendParameters() {
    os::Sleep(kAfterErasePauseMs);
    fl::SendParameterA0(port_, static_cast<std::uint16_t>(header_.parameterA0));
    if (header_.compressionType != kCompressionWithParameters) return true;
    fl::SendCompressionInfo(port_, static_cast<std::uint16_t>(header_.compressionValue1),
                            static_cast<std::uint8_t>(header_.compressionValue2),
                            static_cast<std::uint8_t>(header_.compressionValue3),
                            header_.compressionValues4To6[0], header_.compressionValues4To6[1],
                            header_.compressionValues4To6[2]);
    if (!Wait(fl::kMsgCompressionAnswer, kCompressionAnswerMs, answer_)) {
        Fail().Number(kNumNoCompressionAnswer).Code(kErrNoCompressionAnswer);
        return End(Ending::kSwitchPhoneOff);
    }
    if (answer_.params[0] != 1) {
        Fail().Number(kNumCompressionRefused).Code(kErrCompressionRefused);
        return End(Ending::kLeavePhone);
    }
    return true;
}

bool UpdateRun::Transfer() {
    Reached(kNumTransferring);
    if (callbacks_.onTransferTotal) callbacks_.onTransferTotal(slot_, remaining_);
    Trace(kTraceMostDetailed, "Starting SW-Transmittion\n");
    if (image_ == nullptr) {
        Fail().Code(kErrNoImage);
        return End(Ending::kSwitchPhoneOff);
    }
    if (!fl::StartHashing(port_, signatureState_) ||
        !fl::SendImage(port_, image_, remaining_, kImageBlockAnswerMs, slot_,
                       callbacks_.onTransferProgress)) {
        return End(Ending::kSwitchPhoneOff);
    }
    return true;
}

void UpdateRun::Finish() {
    const std::uint32_t type = header_.swType;
    if (type == xbi::kSwLangOnly || type == xbi::kSwCodeAndLang) {
        std::uint32_t groups[4];
        std::memcpy(groups, header_.languageGroup, sizeof groups);
        fl::SendLanguageGroupInfo(port_, groups);
        if (!Wait(fl::kMsgLanguageGroupAnswer, kLanguageGroupAnswerMs, answer_)) {
            Fail().Number(kNumNoLanguageGroupAnswer).Code(kErrNoLanguageGroupAnswer);
            End(Ending::kSwitchPhoneOff);
            return;
        }
        EndSuccess();
        return;
    }
    if (type == xbi::kSwExtendedNewSplit) {
        for (const xbi::SplitElement& element : header_.splitList) {
            fl::SendNewSplitInfo(port_, element.start, element.end, element.third);
            if (!Wait(fl::kMsgNewSplitAnswer, kNewSplitAnswerMs, answer_)) {
                Fail().Number(kNumNoNewSplitAnswer).Code(kErrNoNewSplitAnswer);
                End(Ending::kSwitchPhoneOff);
                return;
            }
        }
        fl::SendSwitchOff(port_);
        EndSuccess();
        return;
    }
    fl::SendEndOfTransmission(port_);
    Reached(kNumEnding);
    // A phone whose final check of the flashed software fails sends its error report instead of
    // the status data, which ends the wait; what the status data carries is the phone's own.
    if (!Wait(fl::kMsgStatusAfterEnd, kStatusAfterEndMs, answer_)) {
        Fail().Code(kErrNoStatusAfterEnd);
        End(Ending::kSwitchPhoneOff);
        return;
    }
    EndSuccess();
}

}  // namespace

void UpdateSlotThread(SlotStartRecord record) {
    UpdateRun run(record);
    run.Run();
}

void MakeMobileSwInfo(SwInfo& out, const std::uint8_t* p) {
    out = SwInfo{};
    std::memcpy(out.productType, p + kVersionProductType, kProductTypeChars);
    std::snprintf(out.svn, sizeof out.svn, "SVN: %X", p[kVersionSvn]);
    std::memcpy(out.compileDate, p + kVersionDate, kDateChars);
    std::memcpy(out.compileTime, p + kVersionTime, kDateChars);
}

int IsDateOlder(const char* a, const char* b) {
    // A date shorter than "dd.mm.yy" cannot be compared: it is not taken as older.
    if (strnlen(a, kDateChars) < kDateChars || strnlen(b, kDateChars) < kDateChars) return 0;
    const auto year = [](const char* date) {
        const int digits = (date[6] - '0') * 10 + (date[7] - '0');
        return digits < 90 ? digits + 2000 : digits + 1900;
    };
    const int yearA = year(a);
    const int yearB = year(b);
    if (yearA != yearB) return yearA < yearB ? 1 : 0;
    for (const int at : {3, 4, 0, 1}) {  // month, then day, character by character
        const auto x = static_cast<unsigned char>(a[at]);
        const auto y = static_cast<unsigned char>(b[at]);
        if (x != y) return x < y ? 1 : 0;
    }
    return 0;
}

int CheckDiffDate(int port, const xbi::XbiHeader& header, const std::uint8_t* p) {
    const auto slot = static_cast<std::uint32_t>(FindTraceSlot(port));
    char phoneDate[kDateChars + 1] = {};
    std::memcpy(phoneDate, p + kVersionDate, kDateChars);
    TraceLog(slot, kTraceDetails, kTraceProcedure,
             "SW in Mobile, Time : %s XBI-Info-Old-Date : %s \n", phoneDate, header.oldDate);
    bool noDate = true;
    for (std::size_t i = 0; i < kDateChars; ++i) noDate = noDate && p[kVersionDate + i] == 0xFF;
    Failure fail(kModule, port, slot);
    if (noDate) {
        fail.Number(kNumNoDiffDate)
            .Detail("No Date/Time-Info available, impossible to DIFF-Swup")
            .Code(kErrNoDiffDate);
        return 0;
    }
    if (std::memcmp(p + kVersionDate, header.oldDate, kDateChars) != 0) {
        fail.Number(kNumWrongDiffDate)
            .Detail("Wrong Date/Time for DIFF-SWUP ! XDI must fit exactly to SW in Mobile")
            .Code(kErrWrongDiffDate);
        return 0;
    }
    // The text differs from the date's in its last word, which tells the two apart.
    if (std::memcmp(p + kVersionTime, header.oldTime, kDateChars) != 0) {
        fail.Number(kNumWrongDiffDate)
            .Detail("Wrong Date/Time for DIFF-SWUP ! XDI must fit exactly to SW in Moibile")
            .Code(kErrWrongDiffDate);
        return 0;
    }
    return 1;
}

int InvalidateBgj(int port, std::uint32_t projectClass) {
    const std::uint32_t bgj = xbi::GetXbiHeader().bgjAddress;
    if (bgj == 0 || projectClass != kBgjProjectClass) return 1;
    if (!fl::EnableFlashWriteAll(port)) return 0;
    TraceLog(static_cast<std::uint32_t>(FindTraceSlot(port)), kTraceMainSteps, kTraceProcedure,
             "Invalidate BGJ\n");
    const std::uint8_t cleared = 0x00;
    return fl::SendDataBlock(port, bgj + kBgjInvalidOffset, &cleared, 1, kBgjBlockAnswerMs);
}

bool IsIn64kTable(std::string_view projectName) {
    for (std::string_view name : k64kProjects) {
        if (EqualsIgnoringCase(name, projectName)) return true;
    }
    return false;
}

}  // namespace updlib
