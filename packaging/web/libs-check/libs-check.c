/* Calls each of the three libraries once, the way the inspector's core does,
 * and prints what they gave back. build-libs.sh builds it twice, for the
 * browser (emcc, run under node) and natively (gcc, Debian's libraries), and
 * compares the two outputs: the web build must compute what Debian's does. */
#include <fftw3.h>
#include <math.h>
#include <samplerate.h>
#include <spandsp.h>
#include <stdio.h>
#include <string.h>

enum { fsk_samples = 8000, src_frames = 480, fft_size = 256 };
static const double pi = 3.14159265358979323846;

static int messages;

static void on_message(void* user_data, const uint8_t* msg, int len) {
    (void)user_data;
    ++messages;
    printf("adsi message %d bytes:", len);
    for (int i = 0; i < len; ++i) printf(" %02x", msg[i]);
    printf("\n");
}

/* A Bell 202 caller-ID message (date, number, name) sent and received back. */
static int check_adsi(void) {
    static const char date[] = "12181055";
    static const char number[] = "5551234";
    static const char name[] = "TEST";
    adsi_tx_state_t* tx = adsi_tx_init(NULL, ADSI_STANDARD_CLIP);
    uint8_t msg[64];
    int len = adsi_add_field(tx, msg, -1, CLIP_MDMF_CALLERID, NULL, 0);
    len = adsi_add_field(tx, msg, len, CLIP_DATETIME, (const uint8_t*)date, (int)strlen(date));
    len = adsi_add_field(tx, msg, len, CLIP_CALLER_NUMBER, (const uint8_t*)number,
                         (int)strlen(number));
    len = adsi_add_field(tx, msg, len, CLIP_CALLER_NAME, (const uint8_t*)name, (int)strlen(name));
    adsi_tx_put_message(tx, msg, len);
    static int16_t line[fsk_samples];
    int n = adsi_tx(tx, line, fsk_samples);
    adsi_tx_free(tx);

    adsi_rx_state_t* rx = adsi_rx_init(NULL, ADSI_STANDARD_CLIP, on_message, NULL);
    adsi_rx(rx, line, fsk_samples);
    adsi_rx_free(rx);
    printf("adsi sent %d bytes in %d samples, %d message(s) received\n", len, n, messages);
    return messages == 1 ? 0 : 1;
}

/* The bare FSK receiver on silence: it must start and stay quiet. */
static int fsk_bits;
static void on_bit(void* user_data, int bit) {
    (void)user_data;
    if (bit >= 0) ++fsk_bits;
}

static int check_fsk(void) {
    static int16_t silence[fsk_samples];
    fsk_rx_state_t* rx =
        fsk_rx_init(NULL, &preset_fsk_specs[FSK_BELL202], FSK_FRAME_MODE_ASYNC, on_bit, NULL);
    fsk_rx(rx, silence, fsk_samples);
    fsk_rx_free(rx);
    printf("fsk bits from silence %d\n", fsk_bits);
    return 0;
}

/* 8 kHz to 48 kHz, as the inspector brings a channel to one rate. */
static int check_src(void) {
    static float in[src_frames], out[6 * src_frames + 16];
    for (int i = 0; i < src_frames; ++i) in[i] = (float)sin(2.0 * pi * 1200.0 * i / 8000.0);
    SRC_DATA data = {0};
    data.data_in = in;
    data.input_frames = src_frames;
    data.data_out = out;
    data.output_frames = 6 * src_frames + 16;
    data.src_ratio = 6.0;
    int error = src_simple(&data, SRC_SINC_FASTEST, 1);
    if (error != 0) {
        printf("src_simple failed: %s\n", src_strerror(error));
        return 1;
    }
    double sum = 0.0;
    for (long i = 0; i < data.output_frames_gen; ++i) sum += (double)out[i] * out[i];
    printf("src frames used %ld generated %ld\n", data.input_frames_used, data.output_frames_gen);
    printf("src energy %.9g sample[1003] %.9g\n", sum, (double)out[1003]);
    return data.output_frames_gen > 0 ? 0 : 1;
}

/* A sine of 10.25 bins: the energy spreads over every bin, so every bin
 * that is printed carries arithmetic worth comparing. */
static int check_fft(void) {
    double* in = fftw_alloc_real(fft_size);
    fftw_complex* out = fftw_alloc_complex(fft_size / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(fft_size, in, out, FFTW_ESTIMATE);
    for (int i = 0; i < fft_size; ++i) in[i] = sin(2.0 * pi * 10.25 * i / fft_size) + 0.25;
    fftw_execute(plan);
    int peak = 0;
    for (int k = 0; k <= fft_size / 2; ++k) {
        if (hypot(out[k][0], out[k][1]) > hypot(out[peak][0], out[peak][1])) peak = k;
    }
    printf("fft peak bin %d\n", peak);
    for (int k = 0; k <= fft_size / 2; k += 8)
        printf("fft bin %d %.17g %.17g\n", k, out[k][0], out[k][1]);
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
    return peak == 10 ? 0 : 1;
}

int main(void) {
    int failures = check_adsi() + check_fsk() + check_src() + check_fft();
    printf("%s\n", failures == 0 ? "libs-check: ok" : "libs-check: FAILED");
    return failures == 0 ? 0 : 1;
}
