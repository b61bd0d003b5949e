; Kantorel's installer for 64-bit Windows, built on Linux by scripts/package with Debian's nsis:
;   makensis -DVERSION=1.0.0 -DFILES=files.nsh -DOUTFILE=Kantorel-1.0.0-win64-setup.exe kantorel.nsi
; FILES names the list that scripts/package writes from the Windows build's installed files: the
; macros KantorelInstallFiles and KantorelRemoveFiles, one File and one Delete line per file, so
; that the uninstaller removes exactly what the installer put down.
;
; The plug-ins go where Windows hosts look for them (%CommonProgramFiles%\VST3 and \CLAP); the
; uninstaller goes to %ProgramFiles%\Kantorel and is registered in the system's list of programs.
; Both run silently with /S.
Unicode true
Target amd64-unicode

!include MUI2.nsh
!include LogicLib.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kantorel"

Name "Kantorel ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Kantorel"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ManifestDPIAware true
BrandingText "Kantorel ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Kantorel"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "Halvorn"
VIAddVersionKey "FileDescription" "Kantorel ${VERSION} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Halvorn"

; A plug-in folder of the system's (VST3, CLAP) that the installer had to create is recorded, so
; that the uninstaller removes it again once it is empty, and only then.
!macro KantorelFolderBegin FOLDER
  ${IfNot} ${FileExists} "$COMMONFILES64\${FOLDER}\*.*"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "Created ${FOLDER} folder" 1
  ${EndIf}
!macroend
!macro KantorelFolderEnd FOLDER
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "Created ${FOLDER} folder"
  ${If} $0 == 1
    RMDir "$COMMONFILES64\${FOLDER}"
  ${EndIf}
!macroend

!include "${FILES}"

!define MUI_WELCOMEPAGE_TEXT "This installs Kantorel ${VERSION}, a synthesised pipe organ, for \
  64-bit Windows hosts:$\r$\n$\r$\n${KANTOREL_FORMATS_TEXT}$\r$\n$\r$\nLet your host rescan \
  its plug-ins afterwards. Kantorel is removed again under Settings, Apps (or Programs and \
  Features)."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Kantorel"
  SetRegView 64
  !insertmacro KantorelInstallFiles
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Kantorel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Halvorn"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "https://halvorn.example/kantorel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${KANTOREL_SIZE_KB}
SectionEnd

Section "Uninstall"
  SetRegView 64
  !insertmacro KantorelRemoveFiles
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
