#pragma once
// Reads the front of a second-generation resident identity card from a picture (a scan, or a photo
// held roughly flat): finds the card, straightens it, and reads each field from its fixed region.
// Everything happens on this machine. Widget-free; one reader is used by one thread at a time.
#include <QImage>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <array>
#include <atomic>
#include <memory>

namespace idcard {

enum class Field { Name, Sex, Nation, Birth, Address, Number };
inline constexpr int kFieldCount = 6;

struct FieldReading {
    QString text;            // as read; Birth as yyyy-mm-dd, Number in upper case
    double confidence = 0;   // 0..1
    QRectF region;           // where it was read, in the picture's pixels
    QString problem;         // empty, or why the guard should look twice (a failed check, a disagreement)
};

struct CardReading {
    QString error;           // empty when a card front was read; else a short message for the guard
    QPolygonF card;          // the card's corners in the picture, clockwise from top left
    std::array<FieldReading, kFieldCount> fields;
    const FieldReading &operator[](Field f) const { return fields[std::size_t(f)]; }
    FieldReading &operator[](Field f) { return fields[std::size_t(f)]; }
};

class CardReader {
public:
    // Empty when the recognition data is installed; else the Debian package to install.
    static QString missingPackage();

    // Loads the models: slow (about a second), so made off the user-interface thread.
    // Throws std::runtime_error when they cannot be loaded.
    CardReader();
    ~CardReader();
    CardReader(const CardReader &) = delete;
    CardReader &operator=(const CardReader &) = delete;

    // Reads one picture; returns early with an error when `abandon` becomes true.
    CardReading read(const QImage &picture, const std::atomic_bool *abandon = nullptr);

    // Whether the optional Han script model (tesseract-ocr-script-hans) was loaded: names are then
    // read by it too.
    bool readsNamesWithHanScript() const;
    // Whether the desk's own copy of the earlier Chinese model was found and loaded: names are then
    // read by it too.
    bool readsNamesWithEarlierChinese() const;

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

} // namespace idcard
