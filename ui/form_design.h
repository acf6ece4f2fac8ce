#pragma once
// The recorder window's design, the same for every toolkit that draws it:
// its texts (UTF-8), and positions and sizes in pixels at 96 dots per inch.
// Positions of the parts are relative to the group box, which fills the
// client area.

namespace ui::design {

struct Box {
    int left;
    int top;
    int width;
    int height;
};

inline constexpr const char* kCaption = "Ravdok CallerID Cihazlar için sorun kaydedici";

// Outer position and size, frame included.
inline constexpr Box kOuter{187, 248, 544, 230};

// "MS Sans Serif" 8 pt (11 px), the big number 24 px.
inline constexpr const char* kFontFamily = "MS Sans Serif";
inline constexpr int kFontPixels = 11;
inline constexpr int kBigFontPixels = 24;

inline constexpr int kTimerIntervalMs = 100;

// A label: labels other than Label6 size themselves to their text from their
// top-left corner, so their box is only where they start.
struct LabelDesign {
    const char* name;
    const char* text;
    Box box;
    bool sizesToText;
};

inline constexpr LabelDesign kLabel1{
    "Label1",
    "Programı kapatmadan  önce, çağrı yapınız. Sadece son 1 dakika  içindeki sinyaller "
    "kaydedilir. ",
    {8, 40, 439, 13},
    true};
inline constexpr LabelDesign kLabel3{"Label3",
                                     "Programı kapattıktan sonra oluşan sinyal0.dat, sinyal1.dat "
                                     "sinyal2.dat sinyal3.dat... dosyalarını gönderin",
                                     {8, 64, 480, 13},
                                     true};
inline constexpr LabelDesign kLabel4{
    "Label4",
    "Bu sayı sabit duruyorsa cihaz bağlantısında sorun var demektir. >",
    {72, 96, 303, 13},
    true};
// The length of channel 0, in the big font.
inline constexpr LabelDesign kLabel2{"Label2", "000", {416, 88, 39, 29}, true};
inline constexpr LabelDesign kLabel5{"Label5", "Bu sayıyı bildirin :", {72, 136, 79, 13}, true};
// The length of the last report.
inline constexpr LabelDesign kLabel6{"Label6", " ", {163, 136, 37, 13}, false};

// The red line under the others while the last save did not happen.
inline constexpr LabelDesign kSaveNotice{"SaveNotice", "", {8, 160, 520, 13}, false};

// The hidden list of the link's device names.
inline constexpr Box kDeviceBox{9, 16, 176, 21};
inline constexpr const char* kDeviceBoxText = "Veriviz - Caller ID Device";

}  // namespace ui::design
