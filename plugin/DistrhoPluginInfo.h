// Build settings of the plug-in description, read by the framework and its wrappers.
#ifndef DISTRHO_PLUGIN_INFO_H_INCLUDED
#define DISTRHO_PLUGIN_INFO_H_INCLUDED

#define DISTRHO_PLUGIN_NAME "VELMORA"
#define DISTRHO_PLUGIN_URI "https://velmora.example.com/plugins/velmora"
#define DISTRHO_PLUGIN_CLAP_ID "com.example.velmora"

#define DISTRHO_PLUGIN_HAS_UI 1
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_NUM_INPUTS 2
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
#define DISTRHO_PLUGIN_WANT_PROGRAMS 1
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1
#define DISTRHO_PLUGIN_WANT_DIRECT_ACCESS 1

#define DISTRHO_UI_USE_NANOVG 1
#define DISTRHO_UI_USER_RESIZABLE 1
#define DISTRHO_UI_DEFAULT_WIDTH 960
#define DISTRHO_UI_DEFAULT_HEIGHT 700

#define DISTRHO_PLUGIN_LV2_CATEGORY "lv2:EQPlugin"
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Fx|Dynamics|EQ"
#define DISTRHO_PLUGIN_CLAP_FEATURES "audio-effect", "equalizer", "compressor", "analyzer", "stereo"

// The maker's page; a reserved example domain until the product has a public site.
#define VELMORA_HOME_PAGE "https://velmora.example.com/"

#endif
