// The live counters over the last minutes: one strip per counter, drawn with
// QPainter in the palette's colours.
#pragma once

#include <QList>
#include <QWidget>

#include "device/exchangelog.h"

struct CounterSample {
    qint64 timeMs = 0;       // since the epoch
    QList<quint32> values;   // in liveColumns() order
};

// About ten minutes of poll reads.
inline constexpr int kCounterHistoryCapacity = 1200;
using CounterHistory = BoundedLog<CounterSample>;

class TrendView : public QWidget {
    Q_OBJECT

public:
    static constexpr qint64 kSpanMs = 5 * 60 * 1000;

    explicit TrendView(QWidget *parent = nullptr);

    // The samples to draw, oldest first; the span ends at the newest one.
    void setSamples(QList<CounterSample> samples);
    const QList<CounterSample> &samples() const { return m_samples; }

    QSize sizeHint() const override { return {560, 360}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QStringList m_captions;
    QList<CounterSample> m_samples;
};
