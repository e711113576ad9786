// Shared test helpers: an offscreen application, recorded message boxes and
// waiting for posted work.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <random>
#include <vector>

#include "ui/messagebox.h"

// Records every box instead of showing it; an optional reaction runs inside
// the box, where a real modal box would run its own event loop.
class TBoxRecorder {
public:
    TBoxRecorder();
    ~TBoxRecorder();
    TBoxRecorder(const TBoxRecorder &) = delete;
    TBoxRecorder &operator=(const TBoxRecorder &) = delete;

    std::vector<TMessageBoxRequest> Boxes;
    std::function<void(const TMessageBoxRequest &)> OnBox;

    std::vector<QString> Texts() const;
};

class TMainForm;

// Random valid settings typed and picked as a user would, then Apply clicked.
void TypeRandomSettingsAndApply(TMainForm &form, std::mt19937 &rng);

// The link's device handles in list order, read under its mutex.
std::vector<void *> LinkHandles();

// After devices came and went: the link, the status strip and a full read
// agree with the device list. activeRegister reads the active device's
// registers; it is not called when no device is plugged.
void ExpectWindowAgreesWithLink(TMainForm &form, TBoxRecorder &boxes, bool anyPlugged,
                                const std::function<std::uint16_t(int reg)> &activeRegister);

// Runs posted events until cond holds or timeoutMs passed; returns cond().
bool PumpUntil(const std::function<bool()> &cond, int timeoutMs = 5000);
