; Tessivo's Windows installer, built by makensis (Debian's nsis) from the cross-built bundle:
;
;   makensis -DVERSION=x.y.z -DFILE_VERSION=x.y.z.0 -DBUNDLE=path/Tessivo.vst3 -DOUTFILE=setup.exe Tessivo.nsi
;
; It puts Tessivo.vst3 into the common VST3 folder that every Windows host scans and registers its
; uninstaller with the system's list of programs. Both take /S for a silent run. Running it over an
; installed copy replaces the bundle as a whole and updates the same entry.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessivo"
!define VST3_FOLDER "$COMMONFILES64\VST3"

Name "Tessivo"
OutFile "${OUTFILE}"
; Only the uninstaller lives here: hosts look for the bundle in the VST3 folder.
InstallDir "$PROGRAMFILES64\Tessivo"
BrandingText "Tessivo ${VERSION}"

VIProductVersion "${FILE_VERSION}"
VIFileVersion "${FILE_VERSION}"
VIAddVersionKey "ProductName" "Tessivo"
VIAddVersionKey "CompanyName" "Tessivo"
VIAddVersionKey "FileDescription" "Tessivo ${VERSION} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Tessivo"

!define MUI_WELCOMEPAGE_TEXT "Setup will install Tessivo ${VERSION}, the VST3 effect for real phone monitoring, into the VST3 folder where every host looks for plug-ins:$\r$\n$\r$\n${VST3_FOLDER}$\r$\n$\r$\nClose your audio programs before you continue."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Hosts and the list of programs are 64-bit: write to the registry's 64-bit view, never the
; 32-bit one that a host would not read.
Function .onInit
    SetRegView 64
FunctionEnd

Function un.onInit
    SetRegView 64
FunctionEnd

Section "Tessivo"
    ; The old bundle goes as a whole, so no file of an older version stays behind. A host that
    ; has the module loaded keeps it locked: then nothing may be half replaced, so the module
    ; goes first, and while it can't, nothing else does.
    Delete "${VST3_FOLDER}\Tessivo.vst3\Contents\x86_64-win\Tessivo.vst3"
    ${IfNot} ${FileExists} "${VST3_FOLDER}\Tessivo.vst3\Contents\x86_64-win\Tessivo.vst3"
        RMDir /r "${VST3_FOLDER}\Tessivo.vst3"
    ${EndIf}
    ${If} ${FileExists} "${VST3_FOLDER}\Tessivo.vst3\*.*"
        MessageBox MB_OK|MB_ICONSTOP "Tessivo.vst3 is in use. Close every program that uses Tessivo, then run this setup again." /SD IDOK
        SetErrorLevel 2
        Quit
    ${EndIf}

    SetOutPath "${VST3_FOLDER}"
    File /r "${BUNDLE}"

    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    ${GetSize} "${VST3_FOLDER}\Tessivo.vst3" "/S=0K" $0 $1 $2
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tessivo"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Tessivo"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Uninstall.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "${VST3_FOLDER}\Tessivo.vst3"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    ; The VST3 folder itself belongs to every plug-in and host: it stays.
    RMDir /r "${VST3_FOLDER}\Tessivo.vst3"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
