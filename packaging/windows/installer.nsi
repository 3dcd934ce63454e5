; The Windows installer: installs the program for the current user, without administrator rights,
; into their local application folder, with a Start-menu entry and an uninstaller registered for
; that user. "/S" installs silently; run over an earlier install, it replaces it. "/RELAUNCH" starts
; the installed program once the install has succeeded. The updater starts it with both switches and
; then ends the program, so it first waits for a running copy to let go of the executable.
;
; Built by CMake (target vistrel_installer) with makensis and these definitions:
;   VX_EXE the program, VX_ICON its icon file, VX_OUT the installer to write,
;   VX_PRODUCT_NAME, VX_COMPANY, VX_IDENTIFIER, VX_VERSION_TEXT, VX_VERSION_QUAD,
;   and optionally VX_HELPERS_DIR, a folder holding ffmpeg.exe and ffprobe.exe to install beside
;   the program (the program finds them there; without them it uses those on the PATH).

; The program is 64-bit only, and so is its installer.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
AllowSkipFiles off

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${VX_IDENTIFIER}"

Name "${VX_PRODUCT_NAME}"
OutFile "${VX_OUT}"
InstallDir "$LOCALAPPDATA\Programs\${VX_PRODUCT_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
Icon "${VX_ICON}"
UninstallIcon "${VX_ICON}"
BrandingText "${VX_PRODUCT_NAME} ${VX_VERSION_TEXT}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VX_VERSION_QUAD}"
VIFileVersion "${VX_VERSION_QUAD}"
VIAddVersionKey "CompanyName" "${VX_COMPANY}"
VIAddVersionKey "FileDescription" "${VX_PRODUCT_NAME} installer"
VIAddVersionKey "ProductName" "${VX_PRODUCT_NAME}"
VIAddVersionKey "FileVersion" "${VX_VERSION_TEXT}"
VIAddVersionKey "ProductVersion" "${VX_VERSION_TEXT}"
VIAddVersionKey "LegalCopyright" "${VX_COMPANY}"

!include "FileFunc.nsh"

Var Relaunch

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Waits up to 30 s for a running copy of the program to end: Windows keeps a running executable
; from being written.
Function WaitForProgramToEnd
  StrCpy $R1 0
  retry:
    IfFileExists "$INSTDIR\vistrel.exe" 0 done
    ClearErrors
    FileOpen $R0 "$INSTDIR\vistrel.exe" a
    IfErrors 0 free
    IntOp $R1 $R1 + 1
    IntCmp $R1 300 done
    Sleep 100
    Goto retry
  free:
    FileClose $R0
  done:
FunctionEnd

Function .onInit
  StrCpy $Relaunch 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/RELAUNCH" $R1
  IfErrors +2 0
  StrCpy $Relaunch 1
FunctionEnd

; Only after a whole install, from the install folder. The installer asks for no more than the
; user's rights, so the program it starts runs as the user too, never elevated.
Function .onInstSuccess
  StrCmp $Relaunch 1 0 done
  SetOutPath "$INSTDIR"
  Exec '"$INSTDIR\vistrel.exe"'
  done:
FunctionEnd

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  Call WaitForProgramToEnd
  SetOverwrite on
  File "/oname=vistrel.exe" "${VX_EXE}"
!ifdef VX_HELPERS_DIR
  File "/oname=ffmpeg.exe" "${VX_HELPERS_DIR}/ffmpeg.exe"
  File "/oname=ffprobe.exe" "${VX_HELPERS_DIR}/ffprobe.exe"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${VX_PRODUCT_NAME}.lnk" "$INSTDIR\vistrel.exe" "" "$INSTDIR\vistrel.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${VX_PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VX_VERSION_TEXT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${VX_COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vistrel.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Removes what the installer put there and nothing else: the recordings and the database live in
; the user's data folder, which stays.
Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${VX_PRODUCT_NAME}.lnk"
  Delete "$INSTDIR\vistrel.exe"
  Delete "$INSTDIR\ffmpeg.exe"
  Delete "$INSTDIR\ffprobe.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
