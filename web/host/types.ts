// Shapes of the native commands' arguments, results and event payloads as the page sees them.

export interface ContentDimensions {
  width: number;
  height: number;
}

export interface QaPair {
  question: string;
  answer: string;
}

export interface AssistRequest {
  id: string;
  question: string;
  evidence: string;
  includeScreen: boolean;
  research: boolean;
  outputLanguage: string;
}

export interface ScreenshotDeletion {
  success: boolean;
  fileDeleted?: false;
  error?: string;
}

export interface ScreenshotsCleared {
  success: true;
  cleared: number;
  failed: number;
}

export type ScreenshotAnalysisReason =
  | "already_in_flight"
  | "not_authenticated"
  | "empty_queue"
  | "unreadable_images"
  | "ai_error";

export interface ScreenshotAnalysisResult {
  success: boolean;
  reason: ScreenshotAnalysisReason | null;
}

export interface TranscriptionStart {
  microphone: boolean;
  microphoneError: string | null;
  microphoneDevice: string | null;
  microphoneNotice: string | null;
}

export interface AudioInputDevice {
  name: string;
  isDefault: boolean;
}

export interface TranscriptAnswer {
  text: string;
  timestamp: number;
}

export interface SuggestionsResult {
  success: boolean;
  suggestions: unknown[];
}

export interface SummaryItem {
  question: string;
  answer: string;
  type: string;
}

export type SummaryResult = { success: true; summary: string } | { success: false; error: string };

export interface MediaPermissionStatus {
  microphone: string;
  screenCapture: string;
}

export interface ScreenshotTaken {
  path: string;
  preview: string;
}

export interface SolutionStart {
  session_id: string;
}

export interface ProblemExtracted {
  session_id: string;
  problem_statement: string;
  input_format: Record<string, never>;
  output_format: Record<string, never>;
  constraints: unknown[];
  test_cases: unknown[];
}

export interface SolutionSuccess {
  session_id: string;
  solution: { code: string };
  problem_statement: string;
  suggested_responses: unknown[];
  consumed_paths: string[];
}

export interface SolutionError {
  session_id: string;
  error: string;
}
